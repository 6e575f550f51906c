// The "orvell/window" channel, through which the application switches the
// remembering of the window geometry, the closing to the tray and the start
// at sign-in, collects the second starts kept for it, checks for and
// installs updates, and sets the quick-add combination.

#include <variant>

#include "flutter_window.h"
#include "launch_at_startup.h"
#include "paths.h"

namespace {

using Value = flutter::EncodableValue;

// The argument counts only when it is the boolean alternative itself.
const bool* BooleanArgument(const flutter::MethodCall<Value>& call) {
  const Value* arguments = call.arguments();
  return arguments ? std::get_if<bool>(arguments) : nullptr;
}

bool HasNoArguments(const flutter::MethodCall<Value>& call) {
  const Value* arguments = call.arguments();
  return arguments == nullptr || arguments->IsNull();
}

bool SetLaunchAtStartup(bool enabled) {
  if (!enabled) {
    return DisableLaunchAtStartup();
  }
  const std::wstring program = ExecutablePath();
  return !program.empty() && EnableLaunchAtStartup(program);
}

}  // namespace

void FlutterWindow::HandleWindowChannelCall(const flutter::MethodCall<Value>& call,
                                            std::unique_ptr<flutter::MethodResult<Value>> result) {
  // A method takes a boolean (a setter, answered with success once the value
  // is in effect, or with `failure` when it cannot be) or nothing (a getter,
  // answered with its value); any other argument is "bad_args".
  struct Method {
    const char* name;
    const char* bad_args;
    bool (*set)(FlutterWindow& window, bool value);
    Value (*get)(FlutterWindow& window);
    const char* failure;
    const char* failure_message;
  };
  static const Method kMethods[] = {
      {"setRememberWindowGeometry", "rememberWindowGeometry must be a boolean",
       [](FlutterWindow& window, bool value) {
         window.SetRememberWindowGeometry(value);
         return true;
       },
       nullptr, nullptr, nullptr},
      {"setCloseToTray", "closeToTray must be a boolean",
       [](FlutterWindow& window, bool value) {
         window.SetCloseToTray(value);
         return true;
       },
       nullptr, nullptr, nullptr},
      {"setLaunchAtStartup", "launchAtStartup must be a boolean",
       [](FlutterWindow&, bool value) { return SetLaunchAtStartup(value); }, nullptr,
       "startup_failed", "the start at sign-in could not be changed"},
      {"getLaunchAtStartup", "getLaunchAtStartup takes no arguments", nullptr,
       [](FlutterWindow&) { return Value(IsLaunchAtStartupEnabled(ExecutablePath())); }, nullptr,
       nullptr},
      {"takeSecondStarts", "takeSecondStarts takes no arguments", nullptr,
       [](FlutterWindow& window) { return window.TakeKeptSecondStarts(); }, nullptr, nullptr},
  };

  ++channel_calls;
  if (update_state_untold) {
    TellUpdateState();
  }
  if (quick_add_untold && phase != WindowPhase::kStarting) {
    TellQuickAdd();
  }
  if (HandleUpdateCall(call, result)) {
    return;
  }
  if (call.method_name() == "setQuickAddHotkey" || call.method_name() == "getQuickAddHotkey") {
    HandleQuickAddHotkeyCall(call, std::move(result));
    return;
  }
  for (const Method& method : kMethods) {
    if (call.method_name() != method.name) {
      continue;
    }
    if (method.set != nullptr) {
      const bool* value = BooleanArgument(call);
      if (value == nullptr) {
        result->Error("bad_args", method.bad_args);
      } else if (method.set(*this, *value)) {
        result->Success();
      } else {
        result->Error(method.failure, method.failure_message);
      }
    } else if (!HasNoArguments(call)) {
      result->Error("bad_args", method.bad_args);
    } else {
      result->Success(method.get(*this));
    }
    return;
  }
  result->NotImplemented();
}

bool FlutterWindow::HandleUpdateCall(const flutter::MethodCall<Value>& call,
                                     std::unique_ptr<flutter::MethodResult<Value>>& result) {
  const std::string& name = call.method_name();
  if (name != "getUpdateState" && name != "checkForUpdates" && name != "installUpdate") {
    return false;
  }
  if (!HasNoArguments(call)) {
    result->Error("bad_args", name + " takes no arguments");
    return true;
  }
  if (!updater) {
    StartUpdater();  // asked before the first frame
  }
  if (name == "checkForUpdates") {
    updater->Check();
  } else if (name == "installUpdate") {
    if (updater->state().stage != UpdateStage::kReady) {
      result->Error("not_ready", "no update is ready to install");
      return true;
    }
    if (std::optional<std::string> error = InstallUpdate()) {
      result->Error("install_failed", *error);
      return true;
    }
  }
  result->Success(UpdateStateValue(updater->state()));
  return true;
}
