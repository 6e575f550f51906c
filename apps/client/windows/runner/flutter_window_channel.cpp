// The "orvell/window" channel, through which the application switches the
// remembering of the window geometry and the closing to the tray.

#include <variant>

#include "flutter_window.h"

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
  } else {
    result->NotImplemented();
  }
}
