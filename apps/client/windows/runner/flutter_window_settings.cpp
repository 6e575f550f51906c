// The settings file and the window geometry that it remembers.

#include <windows.h>

#include <string>

#include "flutter_window.h"
#include "settings_location.h"
#include "text.h"
#include "window_geometry.h"

namespace {

constexpr const wchar_t kSettingsSection[] = L"window";

constexpr const wchar_t kRememberKey[] = L"remember";
constexpr const wchar_t kLeftKey[] = L"left";
constexpr const wchar_t kTopKey[] = L"top";
constexpr const wchar_t kRightKey[] = L"right";
constexpr const wchar_t kBottomKey[] = L"bottom";
constexpr const wchar_t kMaximizedKey[] = L"maximized";
constexpr const wchar_t kCloseToTrayKey[] = L"close_to_tray";
constexpr const wchar_t kQuickAddHotkeyKey[] = L"quick_add_hotkey";
// The longest value of the combination that is read; a longer one is none.
constexpr DWORD kMaxHotkeyText = 128;

// The platform's integer read, taken as a signed 32-bit value.
int32_t ReadInt(const wchar_t* key, int32_t default_value, const std::wstring& path) {
  return static_cast<int32_t>(
      ::GetPrivateProfileIntW(kSettingsSection, key, default_value, path.c_str()));
}

void WriteText(const wchar_t* key, const wchar_t* value, const std::wstring& path) {
  ::WritePrivateProfileStringW(kSettingsSection, key, value, path.c_str());
}

void WriteSwitch(const wchar_t* key, bool on, const std::wstring& path) {
  WriteText(key, on ? L"1" : L"0", path);
}

}  // namespace

void FlutterWindow::LoadCloseToTray() {
  std::wstring path = CreateSettingsFolder();
  if (path.empty()) {
    return;
  }
  close_to_tray = ReadInt(kCloseToTrayKey, 1, path) != 0;
}

void FlutterWindow::SetCloseToTray(bool enabled) {
  close_to_tray = enabled;
  std::wstring path = CreateSettingsFolder();
  if (path.empty()) {
    return;
  }
  WriteSwitch(kCloseToTrayKey, close_to_tray, path);
}

void FlutterWindow::SaveWindowGeometry() {
  HWND window = NativeHandle();
  // Before the first frame the window still has its start-up rectangle and
  // remember_geometry its constructed value; saving then would overwrite
  // what the user had stored.
  if (phase != WindowPhase::kShown || !remember_geometry || window == nullptr) {
    return;
  }
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (!::GetWindowPlacement(window, &placement)) {
    return;
  }
  const RECT rect = placement.rcNormalPosition;
  if (!IsAtLeastMinimumSize(rect)) {
    return;
  }
  std::wstring path = CreateSettingsFolder();
  if (path.empty()) {
    return;
  }
  WriteSwitch(kRememberKey, true, path);
  // A window minimized from the maximized state comes back maximized.
  bool maximized = ::IsZoomed(window) != 0 || (placement.flags & WPF_RESTORETOMAXIMIZED) != 0;
  WriteSwitch(kMaximizedKey, maximized, path);
  // Plain signed decimal: a minus sign for negative values only.
  auto write_number = [&path](const wchar_t* key, int32_t value) {
    WriteText(key, std::to_wstring(value).c_str(), path);
  };
  write_number(kLeftKey, rect.left);
  write_number(kTopKey, rect.top);
  write_number(kRightKey, rect.right);
  write_number(kBottomKey, rect.bottom);
}

void FlutterWindow::RestoreWindowGeometry() {
  std::wstring path = CreateSettingsFolder();
  if (path.empty()) {
    return;
  }
  // A switch that the application set in this run holds over the stored one.
  if (!remember_geometry_set) {
    remember_geometry = ReadInt(kRememberKey, 1, path) != 0;
  }
  if (!remember_geometry) {
    return;
  }
  RECT stored;
  stored.left = ReadInt(kLeftKey, 0, path);
  stored.top = ReadInt(kTopKey, 0, path);
  stored.right = ReadInt(kRightKey, 0, path);
  stored.bottom = ReadInt(kBottomKey, 0, path);
  if (!IsAtLeastMinimumSize(stored)) {
    return;
  }
  RECT rect = FitRectToWorkArea(NativeHandle(), stored);
  bool maximized = ReadInt(kMaximizedKey, 0, path) != 0;

  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  placement.flags = 0;
  placement.showCmd = maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  placement.ptMinPosition = {0, 0};
  placement.ptMaxPosition = {0, 0};
  placement.rcNormalPosition = rect;
  // Also shows a window that was never shown (started in the background),
  // right at its place and in its state.
  ::SetWindowPlacement(NativeHandle(), &placement);
}

void FlutterWindow::SetRememberWindowGeometry(bool enabled) {
  bool was_remembering = remember_geometry;
  remember_geometry = enabled;
  remember_geometry_set = true;
  std::wstring path = CreateSettingsFolder();
  if (path.empty()) {
    return;
  }
  if (!remember_geometry) {
    WriteSwitch(kRememberKey, false, path);
  } else if (phase != WindowPhase::kShown) {
    // The window is still at its start-up place, which is no place to
    // remember: the switch alone is stored, and the first show still goes
    // to the stored place.
    WriteSwitch(kRememberKey, true, path);
  } else if (!was_remembering) {
    SaveWindowGeometry();
  }
}

std::string FlutterWindow::ReadStoredQuickAddHotkey() {
  const std::wstring path = SettingsFilePath();
  if (path.empty()) {
    return std::string();
  }
  wchar_t value[kMaxHotkeyText + 2] = L"";
  const DWORD length = ::GetPrivateProfileStringW(kSettingsSection, kQuickAddHotkeyKey, L"", value,
                                                  kMaxHotkeyText + 2, path.c_str());
  // A value cut short by the buffer is no combination either.
  return length > kMaxHotkeyText ? std::string("?") : Utf8FromWide(std::wstring(value, length));
}

void FlutterWindow::StoreQuickAddHotkey(const std::string& text) {
  std::wstring path = CreateSettingsFolder();
  if (path.empty()) {
    return;
  }
  // None: the key goes.
  ::WritePrivateProfileStringW(kSettingsSection, kQuickAddHotkeyKey,
                               text.empty() ? nullptr : WideFromUtf8(text).c_str(), path.c_str());
}
