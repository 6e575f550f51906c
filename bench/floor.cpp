// The floor the host is measured against: a bare Win32 program that registers
// a class, creates a window of the host's outer size, shows it and runs a
// message loop. A close writes the same six settings keys as the host's
// geometry save and hides; command 1001 shows again, 1002 ends. With the
// argument "com" it first enters a single-threaded COM apartment, as the host
// must. With "once" it ends as soon as its window has shown: the floor of a
// program's whole run, start to exit.

#include <objbase.h>
#include <windows.h>

#include <string>

#include "host_contract.h"

namespace {

constexpr wchar_t kClassName[] = L"ORVELL_FLOOR_WINDOW";

std::wstring SettingsPath() {
  wchar_t appdata[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return std::wstring();
  }
  std::wstring directory = std::wstring(appdata, length) + L"\\OrvellFloor";
  CreateDirectoryW(directory.c_str(), nullptr);
  return directory + L"\\window.ini";
}

void SaveSixKeys(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  std::wstring path = SettingsPath();
  const std::wstring values[] = {L"1",
                                 L"0",
                                 std::to_wstring(rect.left),
                                 std::to_wstring(rect.top),
                                 std::to_wstring(rect.right),
                                 std::to_wstring(rect.bottom)};
  const wchar_t* keys[] = {L"remember", L"maximized", L"left", L"top", L"right", L"bottom"};
  for (int i = 0; i < 6; ++i) {
    WritePrivateProfileStringW(L"window", keys[i], values[i].c_str(), path.c_str());
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      SaveSixKeys(window);
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kMenuShowMainWindow) {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
        return 0;
      }
      if (LOWORD(wparam) == kMenuExit) {
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  if (std::wstring(command_line) == L"com") {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  WNDCLASSW window_class{};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kClassName;
  RegisterClassW(&window_class);
  // The same title as the host: its Chinese characters cost the same font work.
  HWND window = CreateWindowExW(0, kClassName, L"Orvell \u6E05\u5355", WS_OVERLAPPEDWINDOW, 10, 10,
                                1280, 720, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  if (std::wstring(command_line) == L"once") {
    DestroyWindow(window);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
