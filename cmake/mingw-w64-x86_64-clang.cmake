# Cross build for 64-bit Windows with Clang, for the same MinGW-w64 target
# and against the same headers, C++ library and import libraries as the GCC
# build (Debian's MinGW-w64, posix thread model).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)

# Clang looks for GCC's C++ library under a folder named for the version
# alone; Debian names it "<version>-posix".
file(GLOB ORVELL_MINGW_GCC_DIRS LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
list(SORT ORVELL_MINGW_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET ORVELL_MINGW_GCC_DIRS 0 ORVELL_MINGW_GCC_DIR)
if(NOT IS_DIRECTORY "${ORVELL_MINGW_GCC_DIR}/include/c++")
  message(FATAL_ERROR "no MinGW-w64 GCC (posix) found under /usr/lib/gcc/x86_64-w64-mingw32")
endif()
set(CMAKE_CXX_FLAGS_INIT
  "-isystem ${ORVELL_MINGW_GCC_DIR}/include/c++ -isystem ${ORVELL_MINGW_GCC_DIR}/include/c++/x86_64-w64-mingw32")
# The posix C++ library needs the threads library after it, which GCC's
# driver adds by itself. LLVM's linker: GNU ld reports every type name that
# Clang and GCC's C++ library spell differently (harmless) as a mismatch.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -L${ORVELL_MINGW_GCC_DIR} -pthread -fuse-ld=lld")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -L${ORVELL_MINGW_GCC_DIR} -pthread -fuse-ld=lld")
