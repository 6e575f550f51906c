# What every part of the build shares, whatever the compiler.

# Our own code builds without warnings, in each compiler's terms; third-party
# code keeps its own flags.
if(MSVC)
  set(ORVELL_WARNINGS /W4 /WX /utf-8 /permissive-)
else()
  set(ORVELL_WARNINGS -Wall -Wextra -Wpedantic -Werror)
endif()

# orvell_wide_entry(TARGET): TARGET's entry function is wWinMain or wmain.
# MSVC's linker finds it by itself; MinGW's needs to be told.
function(orvell_wide_entry target)
  if(MINGW)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()

# GoogleTest: the toolchain's package where it has one, otherwise built from
# the sources in ORVELL_GTEST_SOURCE_DIR (the Debian presets name
# /usr/src/googletest).
set(ORVELL_GTEST_SOURCE_DIR "" CACHE PATH
  "GoogleTest's sources, built with the project when no GTest package is found")
find_package(GTest CONFIG QUIET)
if(NOT TARGET GTest::gtest_main)
  if(NOT IS_DIRECTORY "${ORVELL_GTEST_SOURCE_DIR}")
    message(FATAL_ERROR "GoogleTest: no GTest package found and ORVELL_GTEST_SOURCE_DIR "
      "('${ORVELL_GTEST_SOURCE_DIR}') names no folder; install GoogleTest (vcpkg, Debian's "
      "googletest) or set ORVELL_GTEST_SOURCE_DIR to its sources")
  endif()
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ORVELL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
