#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

// One owner per native handle: each type releases its handle with the call
// that matches how it was acquired, and moves but never copies. Nothing
// outside this header releases a handle by hand.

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
// A module from LoadLibrary.
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

struct HandleDeleter {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
// A kernel object's handle (process, thread, event, mapping, file,
// snapshot), null when there is none.
using UniqueHandle = std::unique_ptr<void, HandleDeleter>;

// Owns what CreateFileW or CreateToolhelp32Snapshot returned, which is
// INVALID_HANDLE_VALUE, never null, on failure.
inline UniqueHandle OwnFileHandle(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct MappedViewDeleter {
  void operator()(void* view) const { ::UnmapViewOfFile(view); }
};
// A view from MapViewOfFile, seen as a T.
template <typename T>
using UniqueMappedView = std::unique_ptr<T, MappedViewDeleter>;

struct KeyDeleter {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
// An open registry key.
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyDeleter>;

// A started process and its first thread, as CreateProcessW hands them over.
struct OwnedProcess {
  OwnedProcess() = default;
  explicit OwnedProcess(const PROCESS_INFORMATION& started)
      : process(started.hProcess), thread(started.hThread), id(started.dwProcessId) {}

  UniqueHandle process;
  UniqueHandle thread;
  DWORD id = 0;
};
