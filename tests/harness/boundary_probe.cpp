// A window whose handler throws, as an allocation that fails inside a window
// procedure would. The guard at the window procedure must end this process
// there; a program that gets the exception back, or runs on, says so. With
// "entry", a program's entry whose body throws, guarded as the setup
// helper's is: it ends with the code it was given (18).
#include <windows.h>

#include <cstdio>
#include <new>
#include <string>

#include "boundary.h"
#include "win32_window.h"

namespace {

class ThrowingWindow : public Win32Window {
 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_APP) {
      throw std::bad_alloc();
    }
    return Win32Window::HandleMessage(window, message, wparam, lparam);
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"entry") {
    return RunAtBoundaryEndingWith(18, []() -> int { throw std::bad_alloc(); });
  }
  ThrowingWindow window;
  if (!window.CreateFrame(L"boundary probe", {10, 10}, {320, 240})) {
    std::puts("no window");
    return 10;
  }
  try {
    ::SendMessageW(window.NativeHandle(), WM_APP, 0, 0);
  } catch (...) {
    std::puts("the exception unwound into the caller");
    return 20;
  }
  std::puts("the program ran on");
  return 30;
}
