# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every module carries its own C++ runtime; only the C API crosses a library
# boundary. Sections aligned to pages in the file let the loader map them
# instead of copying each module into private memory.
set(ORVELL_LINK_FLAGS "-static -static-libgcc -static-libstdc++ -Wl,--file-alignment=4096")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ORVELL_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ORVELL_LINK_FLAGS}")
# Release modules carry no symbols: the loader would read them in as well.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")

# Test programs run under Wine through the project's warm launcher.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-exec")
