// Tells the application the system's time zone, by its Windows key name.

#include "flutter_timezone/flutter_timezone_plugin_c_api.h"

#include <windows.h>

#include "../plugin_channel.h"

namespace {

constexpr char kChannelName[] = "flutter_timezone";

// The name is empty when the system reports no valid zone or the name cannot be converted;
// HandleCall treats an empty name as failure.
std::string LocalTimeZoneName() {
  DYNAMIC_TIME_ZONE_INFORMATION information{};
  if (GetDynamicTimeZoneInformation(&information) == TIME_ZONE_ID_INVALID) {
    return std::string();
  }
  const wchar_t* name = information.TimeZoneKeyName;
  // With -1 the count includes the terminator, so "UTC" gives 4: a string of 3 characters is made,
  // and the second conversion writes all 4, the last into the string's own terminator slot.
  int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) {
    return std::string();
  }
  std::string utf8(size - 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

void HandleCall(const flutter::MethodCall<flutter::EncodableValue>& call,
                std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  const std::string& method = call.method_name();
  if (method != "getLocalTimezone" && method != "getAvailableTimezones") {
    result->NotImplemented();
    return;
  }
  std::string name = LocalTimeZoneName();
  if (name.empty()) {
    result->Error("unavailable", "The system did not name its time zone.");
  } else if (method == "getLocalTimezone") {
    result->Success(flutter::EncodableValue(name));
  } else {
    // getAvailableTimezones answers with a one-item list that holds only the local zone's name.
    result->Success(flutter::EncodableValue(flutter::EncodableList{flutter::EncodableValue(name)}));
  }
}

}  // namespace

void FlutterTimezonePluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  PluginChannel<HandleCall>::Open(registrar, kChannelName);
}
