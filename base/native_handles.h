#pragma once

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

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

// What CreateFileW or CreateToolhelp32Snapshot returned. Those answer
// INVALID_HANDLE_VALUE, never null, on failure: held as no handle, so that
// `if (!file)` means the same for every owner.
class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

  HANDLE get() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  void reset() { handle_.reset(); }

 private:
  UniqueHandle handle_;
};

struct FindDeleter {
  void operator()(HANDLE search) const { ::FindClose(search); }
};
// A search from FindFirstFileW, held as no handle when it found nothing
// (INVALID_HANDLE_VALUE).
class UniqueFind {
 public:
  explicit UniqueFind(HANDLE search) : search_(search == INVALID_HANDLE_VALUE ? nullptr : search) {}

  HANDLE get() const { return search_.get(); }
  explicit operator bool() const { return static_cast<bool>(search_); }

 private:
  std::unique_ptr<void, FindDeleter> search_;
};

struct CoTaskMemFreeDeleter {
  void operator()(void* memory) const { ::CoTaskMemFree(memory); }
};
// Memory that a call hands out from CoTaskMemAlloc, such as a known
// folder's path.
template <typename T>
using CoTaskMemory = std::unique_ptr<T, CoTaskMemFreeDeleter>;

struct WaitDeleter {
  // Also waits for a callback that runs, so that nothing it uses goes first.
  void operator()(HANDLE wait) const { ::UnregisterWaitEx(wait, INVALID_HANDLE_VALUE); }
};
// A wait from RegisterWaitForSingleObject.
using UniqueWait = std::unique_ptr<void, WaitDeleter>;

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

// A COM interface pointer, released once.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(other.pointer_) { other.pointer_ = nullptr; }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = other.pointer_;
      other.pointer_ = nullptr;
    }
    return *this;
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For a call that hands out an interface: releases the one held first.
  T** put() {
    reset();
    return &pointer_;
  }
  // The same, for calls that take the interface's IID and a void**.
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (pointer_ != nullptr) {
      pointer_->Release();
      pointer_ = nullptr;
    }
  }

 private:
  T* pointer_ = nullptr;
};

// A string for automation (BSTR), freed once.
class UniqueBstr {
 public:
  explicit UniqueBstr(const wchar_t* text) : value_(::SysAllocString(text)) {}
  ~UniqueBstr() { ::SysFreeString(value_); }
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;

  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

// This thread in a COM apartment for the object's lifetime. Left at the end
// only when this object entered it: a thread already in another apartment
// (RPC_E_CHANGED_MODE) stays as it was.
class ComApartment {
 public:
  explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED)
      : entered_(SUCCEEDED(::CoInitializeEx(nullptr, model))) {}
  ~ComApartment() {
    if (entered_) {
      ::CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  bool entered() const { return entered_; }

 private:
  bool entered_;
};
