// Updates as the window sees them: when checks run, the state map and
// "onUpdateState", and installing from the tray. The application's update
// methods are answered with the channel's others.

#include <flutter/method_result_functions.h>

#include "boundary.h"
#include "flutter_window.h"

namespace {

using Value = flutter::EncodableValue;

// The first check about a minute after the window is up, then one a day.
constexpr UINT kFirstCheckDelayMs = 60 * 1000;
constexpr UINT kCheckIntervalMs = 24 * 60 * 60 * 1000;
// How often, and how long, a host started by an update's setup program
// looks for the result that the setup program writes as it ends.
constexpr UINT kInstallResultPollMs = 500;
constexpr int kInstallResultPolls = 240;

}  // namespace

// static
Value FlutterWindow::UpdateStateValue(const UpdateState& state) {
  flutter::EncodableMap map{{Value("state"), Value(UpdateStageName(state.stage))}};
  if (!state.version.empty()) {
    map[Value("version")] = Value(state.version);
  }
  if (state.has_notes) {
    map[Value("notes")] = Value(flutter::EncodableMap{{Value("zh"), Value(state.notes_zh)},
                                                      {Value("en"), Value(state.notes_en)}});
  }
  if (state.total > 0) {
    map[Value("received")] = Value(static_cast<int64_t>(state.received));
    map[Value("total")] = Value(static_cast<int64_t>(state.total));
  }
  if (!state.error.empty()) {
    map[Value("error")] = Value(state.error);
  }
  if (!state.previous_version.empty()) {
    map[Value("previousVersion")] = Value(state.previous_version);
  }
  return Value(std::move(map));
}

void FlutterWindow::StartUpdater() {
  HWND window = NativeHandle();
  updater = MakeSystemUpdater([window]() { ::PostMessageW(window, kUpdateNewsMessage, 0, 0); },
                              [this](const UpdateState&) { TellUpdateState(); });
  install_result_polls = 0;
  if (!updater->ReadInstallResult()) {
    ::SetTimer(NativeHandle(), kInstallResultTimer, kInstallResultPollMs, nullptr);
  }
}

void FlutterWindow::ScheduleUpdateChecks() {
  if (updater) {
    ::SetTimer(NativeHandle(), kUpdateCheckTimer, kFirstCheckDelayMs, nullptr);
  }
}

void FlutterWindow::OnUpdateTimer(UINT_PTR timer) {
  if (!updater || phase == WindowPhase::kClosing) {
    ::KillTimer(NativeHandle(), timer);
    return;
  }
  if (timer == kUpdateCheckTimer) {
    ::SetTimer(NativeHandle(), kUpdateCheckTimer, kCheckIntervalMs, nullptr);
    updater->Check();
  } else if (timer == kInstallResultTimer) {
    if (updater->ReadInstallResult()) {
      ::KillTimer(NativeHandle(), timer);
    } else if (++install_result_polls >= kInstallResultPolls) {
      ::KillTimer(NativeHandle(), timer);
      updater->GiveUpInstallResult();
    }
  }
}

void FlutterWindow::TellUpdateState() {
  if (!window_channel || !updater) {
    return;
  }
  update_state_untold = false;
  std::weak_ptr<int> alive = channel_alive;
  // The empty reply means no handler there yet: told again at the
  // application's next call on the channel.
  window_channel->InvokeMethod(
      "onUpdateState", std::make_unique<Value>(UpdateStateValue(updater->state())),
      std::make_unique<flutter::MethodResultFunctions<>>(nullptr, nullptr, [this, alive]() {
        CallAtBoundary([&]() {
          if (alive.lock()) {
            update_state_untold = true;
          }
        });
      }));
}

std::optional<std::string> FlutterWindow::InstallUpdate() {
  if (!updater || phase == WindowPhase::kClosing) {
    return std::string("No update is ready to install.");
  }
  // The setup program ends this host as "退出" does and brings it back as
  // it is now, shown or in the tray.
  return updater->Install(true);
}

void FlutterWindow::InstallUpdateAtExit() {
  if (install_update_at_exit && updater) {
    install_update_at_exit = false;
    updater->Install(false);
  }
}
