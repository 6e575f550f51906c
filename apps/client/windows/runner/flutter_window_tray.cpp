// The notification-area icon, its balloon and its menu.

#include <windows.h>

#include "flutter_window.h"
#include "native_handles.h"
#include "resource.h"
#include "tray_menu.h"

namespace {

constexpr const wchar_t kTrayTip[] = L"Orvell \u6E05\u5355";
constexpr const wchar_t kBalloonTitle[] = L"Orvell \u6E05\u5355";
constexpr const wchar_t kBalloonText[] =
    L"\u5DF2\u6700\u5C0F\u5316\u5230\u6258\u76D8\uFF0C\u4EFB\u52A1\u63D0\u9192\u4F1A\u7EE7\u7EED"
    L"\u3002";

constexpr UINT kTrayIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

// Sent by the shell to every top-level window when its task bar is created
// anew (Explorer restarted); the icons it held are gone then.
constexpr const wchar_t kTaskbarCreatedMessage[] = L"TaskbarCreated";

}  // namespace

void FlutterWindow::AddTrayIcon() {
  taskbar_created_message = ::RegisterWindowMessageW(kTaskbarCreatedMessage);
  // So that it still arrives when the host runs elevated.
  ::ChangeWindowMessageFilterEx(NativeHandle(), taskbar_created_message, MSGFLT_ALLOW, nullptr);

  notify_icon = NOTIFYICONDATAW{};
  notify_icon.cbSize = sizeof(notify_icon);
  notify_icon.hWnd = NativeHandle();
  notify_icon.uID = kTrayIconId;
  notify_icon.uFlags = kTrayIconFlags;
  notify_icon.uCallbackMessage = kTrayCallbackMessage;
  notify_icon.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP_ICON));
  ::lstrcpynW(notify_icon.szTip, kTrayTip, ARRAYSIZE(notify_icon.szTip));
  tray_icon_added = ::Shell_NotifyIconW(NIM_ADD, &notify_icon) != FALSE;
}

void FlutterWindow::RestoreTrayIcon() {
  if (phase == WindowPhase::kClosing || !view_controller || notify_icon.hWnd == nullptr) {
    return;  // no icon made yet, or the window is going
  }
  // The shell may still hold the icon (it also sends the message on other
  // occasions); then the add fails and the icon is there all the same.
  tray_icon_added = ::Shell_NotifyIconW(NIM_ADD, &notify_icon) != FALSE ||
                    ::Shell_NotifyIconW(NIM_MODIFY, &notify_icon) != FALSE;
  // A window hidden in the tray must never be left without a way back.
  if (!tray_icon_added && phase != WindowPhase::kStarting && !::IsWindowVisible(NativeHandle())) {
    ShowMainWindow();
  }
}

void FlutterWindow::RemoveTrayIcon() {
  if (!tray_icon_added) {
    return;
  }
  ::Shell_NotifyIconW(NIM_DELETE, &notify_icon);
  tray_icon_added = false;
}

void FlutterWindow::ShowTrayBalloon() {
  if (!tray_icon_added || tray_balloon_shown) {
    return;
  }
  // Counts as shown even if the shell refuses it: once per run at most.
  tray_balloon_shown = true;
  notify_icon.uFlags = NIF_INFO;
  notify_icon.dwInfoFlags = NIIF_INFO;
  ::lstrcpynW(notify_icon.szInfoTitle, kBalloonTitle, ARRAYSIZE(notify_icon.szInfoTitle));
  ::lstrcpynW(notify_icon.szInfo, kBalloonText, ARRAYSIZE(notify_icon.szInfo));
  ::Shell_NotifyIconW(NIM_MODIFY, &notify_icon);
  notify_icon.uFlags = kTrayIconFlags;
}

void FlutterWindow::ShowTrayMenu() {
  HWND window = NativeHandle();
  UINT command = 0;
  // The version of an update ready to install.
  std::optional<BundleVersion> update_ready;
  if (updater && updater->state().stage == UpdateStage::kReady) {
    update_ready = ParseBundleVersion(updater->state().version);
  }
  {
    UniqueMenu menu(::CreatePopupMenu());
    for (const TrayMenuItem& item : TrayMenuItems(update_ready)) {
      if (item.id == 0) {
        ::AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
      } else {
        ::AppendMenuW(menu.get(), MF_STRING, item.id, item.text.c_str());
      }
    }
    POINT point{};
    ::GetCursorPos(&point);
    // Without this the menu does not close when the user clicks elsewhere.
    ::SetForegroundWindow(window);
    command = static_cast<UINT>(::TrackPopupMenu(menu.get(),
                                                 TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                 point.x, point.y, 0, window, nullptr));
  }
  ::PostMessageW(window, WM_NULL, 0, 0);
  // The chosen command runs only once the menu is gone.
  switch (command) {
    case kMenuShowMainWindow:
      ShowMainWindow();
      break;
    case kMenuInstallUpdate:
      InstallUpdate();
      break;
    case kMenuExit:
      // With an update ready, it is installed as the host ends.
      install_update_at_exit = update_ready.has_value();
      ExitFromTray();
      break;
  }
}
