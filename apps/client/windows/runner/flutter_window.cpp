#include "flutter_window.h"

#include <flutter/standard_method_codec.h>

#include <optional>

#include "boundary.h"
#include "flutter/generated_plugin_registrant.h"

FlutterWindow::FlutterWindow(const flutter::DartProject& descriptor) : project(descriptor) {}

FlutterWindow::~FlutterWindow() {
  // Released in this order on purpose, not left to the order in which the
  // members are declared: the view controller ends the engine, and every
  // handler the engine holds goes with it; the channel object holds nothing
  // of the engine's and goes after.
  view_controller = nullptr;
  window_channel = nullptr;
}

bool FlutterWindow::OnCreated() {
  if (!Win32Window::OnCreated()) {
    return false;
  }
  phase = WindowPhase::kStarting;
  show_at_first_frame = false;

  RECT frame = ClientRect();
  view_controller = std::make_unique<flutter::FlutterViewController>(
      frame.right - frame.left, frame.bottom - frame.top, project);
  if (!view_controller->engine() || !view_controller->view()) {
    return false;
  }
  RegisterAppPlugins(view_controller->engine());
  AttachContent(view_controller->view()->GetNativeWindow());

  LoadCloseToTray();
  AddTrayIcon();
  LoadQuickAddHotkey();

  window_channel = std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(
      view_controller->engine()->messenger(), "orvell/window",
      &flutter::StandardMethodCodec::GetInstance());
  channel_alive = std::make_shared<int>(0);
  window_channel->SetMethodCallHandler(
      [this](const flutter::MethodCall<flutter::EncodableValue>& call,
             std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
        CallAtBoundary([&]() { HandleWindowChannelCall(call, std::move(result)); });
      });

  view_controller->engine()->SetNextFrameCallback(
      [this]() { CallAtBoundary([this]() { OnFirstFrame(); }); });

  view_controller->ForceRedraw();

  return true;
}

void FlutterWindow::OnDestroyed() {
  if (view_controller) {
    BeginClosing();
  }
  if (updater) {
    updater->Cancel();
  }
  if (window_channel) {
    // Closing the channel takes its handler off the engine, which is still running.
    window_channel->SetMethodCallHandler(nullptr);
    window_channel = nullptr;
    channel_alive = nullptr;
  }
  RemoveTrayIcon();
  if (view_controller) {
    view_controller = nullptr;
  }

  Win32Window::OnDestroyed();
}

void FlutterWindow::OnFirstFrame() {
  if (phase != WindowPhase::kStarting) {
    return;  // ending already
  }
  switch (ChooseFirstFrameStep(show_at_first_frame, start_in_background, tray_icon_added)) {
    case FirstFrameStep::kFirstShow:
      phase = WindowPhase::kWaitingInTray;
      ShowMainWindow();
      break;
    case FirstFrameStep::kWaitInTray:
      phase = WindowPhase::kWaitingInTray;
      break;
    case FirstFrameStep::kShowThenRestore:
      phase = WindowPhase::kShown;
      ShowFrame();
      RestoreWindowGeometry();
      break;
  }
  show_at_first_frame = false;
  if (quick_add_untold) {
    TellQuickAdd();
  }
  // Updates begin once the window is up: nothing of them is on the path of
  // a start.
  if (!updater) {
    StartUpdater();
  }
  if (update_state_untold) {
    TellUpdateState();
  }
  ScheduleUpdateChecks();
}

void FlutterWindow::ShowMainWindow() {
  HWND window = NativeHandle();
  if (window == nullptr) {
    return;
  }
  const WindowLook look{::IsIconic(window) != FALSE, ::IsZoomed(window) != FALSE};
  switch (ChooseShowStep(phase, look)) {
    case ShowStep::kNothing:
      return;
    case ShowStep::kAtFirstFrame:
      show_at_first_frame = true;
      return;
    case ShowStep::kFirstShow:
      phase = WindowPhase::kShown;
      // SetWindowPlacement shows it right at its place and state; a window
      // with no remembered place is shown where it was created.
      RestoreWindowGeometry();
      if (!::IsWindowVisible(window)) {
        ShowFrame();
      }
      break;
    case ShowStep::kRestore:
      ::ShowWindow(window, SW_RESTORE);
      break;
    case ShowStep::kShowMaximized:
      ::ShowWindow(window, SW_SHOWMAXIMIZED);
      break;
    case ShowStep::kShow:
      ::ShowWindow(window, SW_SHOW);
      break;
  }
  ::SetForegroundWindow(window);
}

void FlutterWindow::HideToTray() {
  ::ShowWindow(NativeHandle(), SW_HIDE);
  ShowTrayBalloon();
}

void FlutterWindow::ExitFromTray() {
  SaveWindowGeometry();
  BeginClosing();
  RemoveTrayIcon();
  DestroyFrame();
}

void FlutterWindow::BeginClosing() {
  if (phase == WindowPhase::kClosing) {
    return;
  }
  phase = WindowPhase::kClosing;
  // The combination is another program's to take from now on.
  UnregisterQuickAddHotkey();
  // Off the screen first: the engine may take a while to end, and a window
  // that no longer answers must not stay there, beside the window of a
  // start made meanwhile.
  if (HWND window = NativeHandle()) {
    ::ShowWindow(window, SW_HIDE);
  }
  if (closing_handler) {
    closing_handler();
  }
}

LRESULT FlutterWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The Flutter view sees every top-level message first.
  if (view_controller) {
    std::optional<LRESULT> result =
        view_controller->HandleTopLevelWindowProc(window, message, wparam, lparam);
    if (result) {
      return *result;
    }
  }

  if (message == taskbar_created_message && taskbar_created_message != 0) {
    RestoreTrayIcon();
    return Win32Window::HandleMessage(window, message, wparam, lparam);
  }

  switch (message) {
    case WM_CLOSE:
      SaveWindowGeometry();
      if (close_to_tray && tray_icon_added && ::GetSystemMetrics(SM_SHUTTINGDOWN) == 0) {
        HideToTray();
        return 0;
      }
      BeginClosing();
      break;

    case WM_QUERYENDSESSION:
      SaveWindowGeometry();
      break;

    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data != nullptr && data->dwData == kSecondStartData) {
        return TakeSecondStart(*data) ? kSecondStartTaken : kSecondStartRefused;
      }
      break;
    }

    case WM_FONTCHANGE:
      if (view_controller && view_controller->engine()) {
        view_controller->engine()->ReloadSystemFonts();
      }
      break;

    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kMenuShowMainWindow:
          ShowMainWindow();
          return 0;
        case kMenuExit:
          ExitFromTray();
          return 0;
        case kMenuInstallUpdate:
          InstallUpdate();
          return 0;
      }
      break;

    case WM_TIMER:
      if (wparam == kUpdateCheckTimer || wparam == kInstallResultTimer) {
        OnUpdateTimer(wparam);
        return 0;
      }
      if (wparam == kQuickAddKeyTimer) {
        WatchQuickAddKey();
        return 0;
      }
      break;

    case WM_HOTKEY:
      if (quick_add_active && static_cast<int>(wparam) == quick_add_hotkey_id) {
        OnQuickAddHotkey();
        return 0;
      }
      break;

    case kUpdateNewsMessage:
      if (updater) {
        updater->OnWorkerNews();
      }
      return 0;

    case kTrayCallbackMessage:
      switch (LOWORD(lparam)) {
        case WM_LBUTTONDBLCLK:
          ShowMainWindow();
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          ShowTrayMenu();
          break;
      }
      return 0;
  }

  return Win32Window::HandleMessage(window, message, wparam, lparam);
}
