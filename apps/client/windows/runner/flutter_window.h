#pragma once

#include <flutter/dart_project.h>
#include <flutter/encodable_value.h>
#include <flutter/flutter_view_controller.h>
#include <flutter/method_call.h>
#include <flutter/method_channel.h>
#include <flutter/method_result.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host_contract.h"
#include "quick_add_hotkey.h"
#include "second_start.h"
#include "updater.h"
#include "win32_window.h"
#include "window_phase.h"

// The host's top-level window: hosts the Flutter view, owns the view
// controller and with it the engine, and adds the tray, the remembered
// geometry and the window channel.
class FlutterWindow : public Win32Window {
 public:
  // The updater's news, posted to the window by its worker.
  static constexpr UINT kUpdateNewsMessage = WM_APP + 2;
  static constexpr UINT_PTR kUpdateCheckTimer = 1;
  static constexpr UINT_PTR kInstallResultTimer = 2;
  // The quick-add combination's ids with RegisterHotKey: a new combination is
  // registered under the other one before the old one goes.
  static constexpr int kQuickAddHotkeyIds[] = {1, 2};
  // While the combination's key stays down after a press.
  static constexpr UINT_PTR kQuickAddKeyTimer = 3;

  explicit FlutterWindow(const flutter::DartProject& descriptor);
  ~FlutterWindow() override;

  // When set before CreateFrame, the first frame leaves the window hidden in
  // the tray; the first "show" brings it up at its remembered place.
  void SetStartHidden(bool hidden) { start_in_background = hidden; }

  // Called once when the host begins to end, after its last save and before
  // anything slow, so that a new start need not wait for the old one.
  void SetClosingHandler(std::function<void()> handler) { closing_handler = std::move(handler); }

  // After the window is gone: when the host ended by "退出" with an update
  // ready, starts the update's setup program (quietly; nothing is started
  // again).
  void InstallUpdateAtExit();

 protected:
  bool OnCreated() override;
  void OnDestroyed() override;
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  // Settings file.
  void LoadCloseToTray();
  void SetCloseToTray(bool enabled);

  // Window geometry. Nothing is saved before this run has read the stored
  // geometry (the phase kShown).
  void SaveWindowGeometry();
  // Puts the window at its remembered place and state (showing it); reads
  // the stored switch unless the application set one in this run.
  void RestoreWindowGeometry();
  void SetRememberWindowGeometry(bool enabled);

  // Showing, the first frame and ending.
  void OnFirstFrame();
  // Brings the window back as ChooseShowStep says for the phase.
  void ShowMainWindow();
  // Hides the window; the tray's balloon says so the first time in a run.
  void HideToTray();
  // "退出": saves the geometry and ends the host.
  void ExitFromTray();
  // Enters the phase kClosing and hides the window: from then on neither the
  // shell's nor a second start's messages bring the icon or the window back.
  void BeginClosing();

  // Tray: the icon, its balloon and its menu.
  void AddTrayIcon();
  // Adds the icon again after the shell's task bar was recreated.
  void RestoreTrayIcon();
  void RemoveTrayIcon();
  // The balloon, at most once per run.
  void ShowTrayBalloon();
  void ShowTrayMenu();

  // Second starts.
  // Takes the start that a second start handed over; false (a refusal) when
  // its data is malformed or the window is ending.
  bool TakeSecondStart(const COPYDATASTRUCT& data);
  // Calls "onSecondStart"; a start that the application does not handle yet
  // (the empty reply) is kept for "takeSecondStarts".
  void DeliverSecondStart(SecondStart start);
  void KeepSecondStart(uint64_t arrival, SecondStart start);
  // The kept starts, oldest first, as the application receives them; none
  // are kept afterwards.
  flutter::EncodableValue TakeKeptSecondStarts();

  // Updates.
  // The updater, and what an earlier host's install left to report: at the
  // first frame, or at the application's first update call if that is
  // earlier.
  void StartUpdater();
  // The first check about a minute after the window is up.
  void ScheduleUpdateChecks();
  void OnUpdateTimer(UINT_PTR timer);
  // Calls "onUpdateState" with the updater's state.
  void TellUpdateState();
  // Installs the ready update; null once the setup program runs.
  std::optional<std::string> InstallUpdate();
  // "getUpdateState", "checkForUpdates", "installUpdate"; false for others.
  bool HandleUpdateCall(const flutter::MethodCall<flutter::EncodableValue>& call,
                        std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>>& result);
  static flutter::EncodableValue UpdateStateValue(const UpdateState& state);

  // The quick-add combination.
  // Registers the stored combination (at creation, before the first frame).
  void LoadQuickAddHotkey();
  // The settings file's value ("" for none), and storing one ("" removes it).
  std::string ReadStoredQuickAddHotkey();
  void StoreQuickAddHotkey(const std::string& text);
  // RegisterHotKey's error (ERROR_SUCCESS once registered).
  DWORD RegisterQuickAddHotkey(const QuickAddHotkey& hotkey, int id);
  void UnregisterQuickAddHotkey();
  // "setQuickAddHotkey" and "getQuickAddHotkey".
  void HandleQuickAddHotkeyCall(
      const flutter::MethodCall<flutter::EncodableValue>& call,
      std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);
  // WM_HOTKEY: a press, unless the key was held down since the last one.
  void OnQuickAddHotkey();
  // The timer: the key went up, so the next WM_HOTKEY is a press again.
  void WatchQuickAddKey();
  // A press: as ChooseQuickAddStep says for the phase.
  void OnQuickAddPressed();
  // Calls "onQuickAdd"; the empty reply keeps it for later.
  void TellQuickAdd();

  // Window channel.
  void HandleWindowChannelCall(
      const flutter::MethodCall<flutter::EncodableValue>& call,
      std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

  // Where the window is in its life (window_phase.h).
  WindowPhase phase = WindowPhase::kStarting;
  // A "show" that came in kStarting, carried out by the first frame.
  bool show_at_first_frame = false;
  // Set before the window is created, for a start at sign-in.
  bool start_in_background = false;

  // Independent of the phase.
  NOTIFYICONDATAW notify_icon{};
  bool tray_icon_added = false;
  bool tray_balloon_shown = false;
  // The shell's "TaskbarCreated" message, once AddTrayIcon has asked for it.
  UINT taskbar_created_message = 0;
  bool remember_geometry = true;
  // Set once the application switched remembering in this run; the stored
  // switch then no longer decides.
  bool remember_geometry_set = false;
  bool close_to_tray = true;
  // Second starts not yet handled by the application, by order of arrival.
  std::map<uint64_t, SecondStart> kept_second_starts;
  uint64_t second_starts_arrived = 0;
  // Lives as long as the channel; an answer that comes later finds it gone.
  std::shared_ptr<int> channel_alive;
  std::function<void()> closing_handler;
  std::unique_ptr<Updater> updater;
  // The application did not hear the latest update state (it had no
  // handler yet): told at its next call on the channel.
  bool update_state_untold = false;
  // The combination stored (null: none, or a value this host cannot read),
  // and whether Windows has it registered for this window, under which id.
  std::optional<QuickAddHotkey> quick_add_hotkey;
  bool quick_add_active = false;
  int quick_add_hotkey_id = 0;
  // A press that the application has not heard yet (no handler, or before
  // the first frame).
  bool quick_add_untold = false;
  // The application's calls on the channel so far.
  uint64_t channel_calls = 0;
  // The key of the last press is still down: what Windows repeats is no press.
  bool quick_add_key_held = false;
  // "退出" was chosen with an update ready.
  bool install_update_at_exit = false;
  int install_result_polls = 0;
  std::unique_ptr<flutter::MethodChannel<flutter::EncodableValue>> window_channel;
  flutter::DartProject project;
  std::unique_ptr<flutter::FlutterViewController> view_controller;
};
