// The "orvell/window" channel, through which the application switches the
// remembering of the window geometry, the closing to the tray and the start
// at sign-in, and collects the second starts kept for it.

#include <variant>

#include "flutter_window.h"
#include "launch_at_startup.h"
#include "paths.h"

namespace {

// The argument counts only when it is the boolean alternative itself.
const bool* BooleanArgument(const flutter::MethodCall<flutter::EncodableValue>& call) {
  const flutter::EncodableValue* arguments = call.arguments();
  return arguments ? std::get_if<bool>(arguments) : nullptr;
}

}  // namespace

void FlutterWindow::HandleWindowChannelCall(
    const flutter::MethodCall<flutter::EncodableValue>& call,
    std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  const std::string& method = call.method_name();
  if (method == "setRememberWindowGeometry") {
    if (const bool* value = BooleanArgument(call)) {
      SetRememberWindowGeometry(*value);
      result->Success();
    } else {
      result->Error("bad_args", "rememberWindowGeometry must be a boolean");
    }
  } else if (method == "setCloseToTray") {
    if (const bool* value = BooleanArgument(call)) {
      SetCloseToTray(*value);
      result->Success();
    } else {
      result->Error("bad_args", "closeToTray must be a boolean");
    }
  } else if (method == "setLaunchAtStartup") {
    if (const bool* value = BooleanArgument(call)) {
      const std::wstring program = ExecutablePath();
      bool done =
          *value ? !program.empty() && EnableLaunchAtStartup(program) : DisableLaunchAtStartup();
      if (done) {
        result->Success();
      } else {
        result->Error("startup_failed", "the start at sign-in could not be changed");
      }
    } else {
      result->Error("bad_args", "launchAtStartup must be a boolean");
    }
  } else if (method == "takeSecondStarts") {
    const flutter::EncodableValue* arguments = call.arguments();
    if (arguments != nullptr && !arguments->IsNull()) {
      result->Error("bad_args", "takeSecondStarts takes no arguments");
    } else {
      result->Success(TakeKeptSecondStarts());
    }
  } else if (method == "getLaunchAtStartup") {
    const flutter::EncodableValue* arguments = call.arguments();
    if (arguments != nullptr && !arguments->IsNull()) {
      result->Error("bad_args", "getLaunchAtStartup takes no arguments");
    } else {
      result->Success(flutter::EncodableValue(IsLaunchAtStartupEnabled(ExecutablePath())));
    }
  } else {
    result->NotImplemented();
  }
}
