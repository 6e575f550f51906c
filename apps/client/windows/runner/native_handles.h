#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

// One owner per native handle: each type releases its handle with the call
// that matches how it was acquired, and moves but never copies.

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
// Memory from LocalAlloc, such as the array of CommandLineToArgvW.
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

struct MenuDeleter {
  void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

struct LibraryDeleter {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;
