// orvellctl: inspects and drives a running Orvell host from the command line.
// Channel calls and the record need the host started with
// FLUTTER_STANDIN_TEST_PORT=1.

#include <windows.h>

#include <flutter/standard_method_codec.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>
#include <vector>

#include "host_client.h"
#include "text.h"

namespace {

// Printed to standard error by Usage for a missing, unknown or badly formed command.
const char kUsage[] =
    "usage: orvellctl COMMAND [ARGUMENTS]\n"
    "  state                       the host window's state\n"
    "  close | query-end-session | font-change\n"
    "                              send WM_CLOSE, WM_QUERYENDSESSION or WM_FONTCHANGE\n"
    "  command show|exit|ID        send WM_COMMAND: the tray menu's \"显示主界面\" or \"退出\", or "
    "ID\n"
    "  tray EVENT                  send the tray callback with EVENT (e.g. 0x203, 0x205)\n"
    "  call METHOD [VALUE]         call METHOD on \"orvell/window\" and print the reply;\n"
    "                              VALUE: true, false, null, int:N, int64:N, float:X,\n"
    "                              string:TEXT (none means null)\n"
    "  send CHANNEL HEX            deliver raw bytes on CHANNEL and print the reply bytes\n"
    "  record                      print the engine's record (JSON)\n"
    "  menu                        the open tray menu's rectangle, if one is open\n"
    "  wait-visible [SECONDS]      wait until the window is visible\n";

// Writes exactly line.size() bytes, so the text need not end at a zero byte.
void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// Formats a rectangle as left,top,right,bottom, for example "0,0,1920,1040".
std::string RectText(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

// Reads every value before printing anything, and ignores the results of the Win32 calls, so a
// failed query prints the zeroed default.
int PrintState(HWND host) {
  WINDOWPLACEMENT placement{};
  // GetWindowPlacement needs the structure's size filled in before the call.
  placement.length = sizeof(placement);
  GetWindowPlacement(host, &placement);
  RECT outer{};
  GetWindowRect(host, &outer);
  // Titles and class names longer than 255 characters are cut off by the 256-element buffers.
  wchar_t title[256] = L"";
  GetWindowTextW(host, title, 256);
  wchar_t class_name[256] = L"";
  GetClassNameW(host, class_name, 256);
  PrintLine(std::string("visible: ") + (IsWindowVisible(host) ? "yes" : "no"));
  PrintLine(std::string("minimized: ") + (IsIconic(host) ? "yes" : "no"));
  PrintLine(std::string("maximized: ") + (IsZoomed(host) ? "yes" : "no"));
  PrintLine("normal rectangle: " + RectText(placement.rcNormalPosition));
  PrintLine("outer rectangle: " + RectText(outer));
  PrintLine("title: " + Utf8FromWide(title));
  PrintLine("class: " + Utf8FromWide(class_name));
  PrintLine("dpi: " + std::to_string(GetDpiForWindow(host)));
  PrintLine(std::string("foreground: ") + (GetForegroundWindow() == host ? "yes" : "no"));
  return 0;
}

// Maps one command-line VALUE to an encodable value by its prefix; rfind(prefix, 0) == 0 is a
// starts-with test. A number that does not parse or is out of range throws from stol, stoll or
// stod, and the catch turns that into false.
bool ParseValue(const std::string& text, flutter::EncodableValue* value) {
  auto after = [&text](const char* prefix) { return text.substr(std::strlen(prefix)); };
  try {
    if (text == "true" || text == "false") {
      *value = flutter::EncodableValue(text == "true");
    } else if (text == "null") {
      *value = flutter::EncodableValue();
    } else if (text.rfind("int:", 0) == 0) {
      *value = flutter::EncodableValue(static_cast<int32_t>(std::stol(after("int:"))));
    } else if (text.rfind("int64:", 0) == 0) {
      *value = flutter::EncodableValue(static_cast<int64_t>(std::stoll(after("int64:"))));
    } else if (text.rfind("float:", 0) == 0) {
      *value = flutter::EncodableValue(std::stod(after("float:")));
    } else if (text.rfind("string:", 0) == 0) {
      *value = flutter::EncodableValue(after("string:"));
    } else {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Prints null, bool, string, int32 and int64 values readably; any other type is shown only by its
// variant index.
std::string ValueText(const flutter::EncodableValue& value) {
  if (value.IsNull()) {
    return "null";
  }
  if (const bool* b = std::get_if<bool>(&value)) {
    return *b ? "true" : "false";
  }
  if (const auto* s = std::get_if<std::string>(&value)) {
    return "\"" + *s + "\"";
  }
  if (const auto* i = std::get_if<int32_t>(&value)) {
    return std::to_string(*i);
  }
  if (const auto* i = std::get_if<int64_t>(&value)) {
    return std::to_string(*i);
  }
  return "(value of type " + std::to_string(value.index()) + ")";
}

// Returns 1 only when there are no reply bytes at all; a malformed or error reply still prints and
// returns 0.
int PrintReply(const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) {
    PrintLine("no reply");
    return 1;
  }
  PrintLine("bytes: " + (bytes->empty() ? std::string("(empty)") : orvell::HexText(*bytes)));
  auto reply =
      flutter::StandardMethodCodec::GetInstance().DecodeReply(bytes->data(), bytes->size());
  if (!reply) {
    PrintLine("reply: malformed");
  } else if (reply->kind == flutter::MethodReply::Kind::kNotImplemented) {
    PrintLine("reply: not implemented");
  } else if (reply->kind == flutter::MethodReply::Kind::kSuccess) {
    PrintLine("reply: success " + ValueText(reply->result));
  } else {
    PrintLine("reply: error " + reply->error_code + ": " +
              (reply->error_message ? *reply->error_message : std::string("(null)")) + " details " +
              ValueText(reply->error_details));
  }
  return 0;
}

using Arguments = std::vector<std::string>;

// Exit code 2 marks a usage mistake, apart from the failures that return 1.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The number at `index`, in any base strtol reads ("0x203").
bool NumberAt(const Arguments& args, size_t index, long* out) {
  if (index >= args.size()) {
    return false;
  }
  char* end = nullptr;
  *out = std::strtol(args[index].c_str(), &end, 0);
  // Rejects an empty argument (end stays at the start) and any trailing characters. Base 0 makes
  // "0x203" hexadecimal and "010" octal (8).
  return end != args[index].c_str() && *end == '\0';
}

// Defaults to 10 seconds. A non-numeric argument yields 0, which makes the waits check only once.
long WaitSeconds(const Arguments& args) {
  return args.size() > 1 ? std::strtol(args[1].c_str(), nullptr, 10) : 10;
}

// Posts rather than sends, so it returns before the host handles the close.
int Close(HWND host, const Arguments&) {
  PostMessageW(host, WM_CLOSE, 0, 0);
  return 0;
}

// Sends synchronously and prints the host's return value for the query.
int QueryEndSession(HWND host, const Arguments&) {
  PrintLine("answer: " +
            std::to_string(SendMessageW(host, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP)));
  return 0;
}

int FontChange(HWND host, const Arguments&) {
  SendMessageW(host, WM_FONTCHANGE, 0, 0);
  return 0;
}

// "show" and "exit" count only as the sole argument. Anything else must be a number, and arguments
// after that number are ignored.
int Command(HWND host, const Arguments& args) {
  long value = 0;
  if (args.size() == 2 && args[1] == "show") {
    value = kMenuShowMainWindow;
  } else if (args.size() == 2 && args[1] == "exit") {
    value = kMenuExit;
  } else if (!NumberAt(args, 1, &value)) {
    return Usage();
  }
  PostMessageW(host, WM_COMMAND, static_cast<WPARAM>(value), 0);
  return 0;
}

int Tray(HWND host, const Arguments& args) {
  long value = 0;
  if (!NumberAt(args, 1, &value)) {
    return Usage();
  }
  // The icon id goes in wParam and the tray event, such as 0x203, in lParam.
  PostMessageW(host, kTrayCallbackMessage, kTrayIconId, static_cast<LPARAM>(value));
  return 0;
}

// Walks the top-level windows of the system menu class "#32768" and reports the first visible one
// whose process is the host's. It returns 1 when none is open.
int Menu(HWND host, const Arguments&) {
  DWORD host_process = 0;
  GetWindowThreadProcessId(host, &host_process);
  for (HWND menu = FindWindowW(L"#32768", nullptr); menu;
       menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(menu, &owner);
    RECT rect{};
    if (owner == host_process && IsWindowVisible(menu) && GetWindowRect(menu, &rect)) {
      PrintLine("menu: " + RectText(rect));
      return 0;
    }
  }
  PrintLine("menu: none");
  return 1;
}

int WaitVisible(HWND host, const Arguments& args) {
  const long wait_seconds = WaitSeconds(args);
  // The waited counter adds 50 per sleep rather than measuring time, so 10 seconds means at most
  // 200 checks.
  for (long waited = 0; !IsWindowVisible(host); waited += 50) {
    if (waited >= wait_seconds * 1000) {
      std::fputs("orvellctl: the window did not become visible\n", stderr);
      return 1;
    }
    Sleep(50);
  }
  return 0;
}

// Talks to the view window found under the host, not to the host window itself.
int Record(HWND host, const Arguments&) {
  orvell::PortClient client;
  std::optional<std::string> record = client.Record(orvell::FindViewWindow(host));
  if (!record) {
    std::fputs("orvellctl: no record; start the host with FLUTTER_STANDIN_TEST_PORT=1\n", stderr);
    return 1;
  }
  PrintLine(*record);
  return 0;
}

int Deliver(HWND host, const std::string& channel, const std::vector<uint8_t>& message) {
  orvell::PortClient client;
  orvell::PortClient::Delivery delivery =
      client.Deliver(orvell::FindViewWindow(host), channel, message);
  // Only a delivery that was neither accepted nor answered counts as a closed port. An accepted
  // delivery with no reply reaches PrintReply, which prints "no reply" and returns 1.
  if (!delivery.accepted && !delivery.reply) {
    std::fputs("orvellctl: the port is closed; start the host with FLUTTER_STANDIN_TEST_PORT=1\n",
               stderr);
    return 1;
  }
  return PrintReply(delivery.reply);
}

// Without a VALUE the call carries the default null argument.
int Call(HWND host, const Arguments& args) {
  if (args.size() < 2 || args.size() > 3) {
    return Usage();
  }
  flutter::EncodableValue arguments;
  if (args.size() == 3 && !ParseValue(args[2], &arguments)) {
    std::fputs(
        "orvellctl: VALUE must be true, false, null, int:N, int64:N, float:X or string:TEXT\n",
        stderr);
    return 2;
  }
  flutter::MethodCall<flutter::EncodableValue> call(
      args[1], std::make_unique<flutter::EncodableValue>(arguments));
  // Encodes the call with the standard method codec and delivers it as raw bytes on the window
  // channel.
  return Deliver(host, "orvell/window",
                 *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call));
}

int Send(HWND host, const Arguments& args) {
  if (args.size() != 3) {
    return Usage();
  }
  // Odd-length or non-hex input leaves bytes empty and exits with 2.
  auto bytes = orvell::ParseHex(args[2]);
  if (!bytes) {
    std::fputs("orvellctl: HEX must be pairs of hex digits\n", stderr);
    return 2;
  }
  return Deliver(host, args[1], *bytes);
}

struct CommandEntry {
  const char* name;
  // Every command receives the resolved host window and the whole argument list, including the
  // command name at index 0.
  int (*run)(HWND host, const Arguments& args);
  // Waits for a host window to appear (as long as the command waits).
  bool waits_for_host = false;
};

// Only wait-visible sets waits_for_host. Every other command fails at once when no host is
// running.
const CommandEntry kCommands[] = {
    {"state", [](HWND host, const Arguments&) { return PrintState(host); }},
    {"close", Close},
    {"query-end-session", QueryEndSession},
    {"font-change", FontChange},
    {"command", Command},
    {"tray", Tray},
    {"menu", Menu},
    {"wait-visible", WaitVisible, true},
    {"record", Record},
    {"call", Call},
    {"send", Send},
};

}  // namespace

// Arguments are converted to UTF-8 first so that command names and values compare as std::string.
int wmain(int argc, wchar_t** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(Utf8FromWide(argv[i]));
  }
  if (args.empty()) {
    return Usage();
  }
  const CommandEntry* command = nullptr;
  for (const CommandEntry& entry : kCommands) {
    if (args[0] == entry.name) {
      command = &entry;
    }
  }
  // A mistyped command is told its usage, host or no host.
  if (command == nullptr) {
    return Usage();
  }
  // The host is looked up only after the command name has matched.
  HWND host = orvell::FindHostWindow();
  if (command->waits_for_host) {
    const long wait_seconds = WaitSeconds(args);
    // Polls every 50 ms using the same SECONDS argument as WaitVisible, so wait-visible can spend
    // up to twice that time in all.
    for (long waited = 0; host == nullptr && waited < wait_seconds * 1000; waited += 50) {
      Sleep(50);
      host = orvell::FindHostWindow();
    }
  }
  if (host == nullptr) {
    std::fputs("orvellctl: no Orvell host window is running\n", stderr);
    return 1;
  }
  // The command's return value becomes the process exit code.
  return command->run(host, args);
}
