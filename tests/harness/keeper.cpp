// Keeps the Wine desktop and server warm while tests run: a hidden window and
// a message loop, ended by the harness.
#include <windows.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  CreateWindowExW(0, L"STATIC", L"orvell test keeper", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                  GetModuleHandleW(nullptr), nullptr);
  // The desktop runs now; the harness waits for this line before any test.
  std::puts("ready");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
  }
  return 0;
}
