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

namespace {

const char kUsage[] =
    "usage: orvellctl COMMAND [ARGUMENTS]\n"
    "  state                       the host window's state\n"
    "  close | query-end-session | font-change\n"
    "                              send WM_CLOSE, WM_QUERYENDSESSION or WM_FONTCHANGE\n"
    "  command show|exit|ID        send WM_COMMAND: the tray menu's \"显示主界面\" or \"退出\", or ID\n"
    "  tray EVENT                  send the tray callback with EVENT (e.g. 0x203, 0x205)\n"
    "  call METHOD [VALUE]         call METHOD on \"orvell/window\" and print the reply;\n"
    "                              VALUE: true, false, null, int:N, int64:N, float:X,\n"
    "                              string:TEXT (none means null)\n"
    "  send CHANNEL HEX            deliver raw bytes on CHANNEL and print the reply bytes\n"
    "  record                      print the engine's record (JSON)\n"
    "  menu                        the open tray menu's rectangle, if one is open\n"
    "  wait-visible [SECONDS]      wait until the window is visible\n";

std::string Utf8(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

std::string RectText(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

int PrintState(HWND host) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(host, &placement);
  RECT outer{};
  GetWindowRect(host, &outer);
  wchar_t title[256] = L"";
  GetWindowTextW(host, title, 256);
  wchar_t class_name[256] = L"";
  GetClassNameW(host, class_name, 256);
  PrintLine(std::string("visible: ") + (IsWindowVisible(host) ? "yes" : "no"));
  PrintLine(std::string("minimized: ") + (IsIconic(host) ? "yes" : "no"));
  PrintLine(std::string("maximized: ") + (IsZoomed(host) ? "yes" : "no"));
  PrintLine("normal rectangle: " + RectText(placement.rcNormalPosition));
  PrintLine("outer rectangle: " + RectText(outer));
  PrintLine("title: " + Utf8(title));
  PrintLine("class: " + Utf8(class_name));
  PrintLine("dpi: " + std::to_string(GetDpiForWindow(host)));
  PrintLine(std::string("foreground: ") + (GetForegroundWindow() == host ? "yes" : "no"));
  return 0;
}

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(Utf8(argv[i]));
  }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string& command = args[0];
  HWND host = orvell::FindHostWindow();
  long wait_seconds = 10;
  if (command == "wait-visible") {
    if (args.size() > 1) {
      wait_seconds = std::strtol(args[1].c_str(), nullptr, 10);
    }
    for (long waited = 0; host == nullptr && waited < wait_seconds * 1000; waited += 50) {
      Sleep(50);
      host = orvell::FindHostWindow();
    }
  }
  if (host == nullptr) {
    std::fputs("orvellctl: no Orvell host window is running\n", stderr);
    return 1;
  }
  auto number = [&args](size_t index, long* out) {
    if (index >= args.size()) {
      return false;
    }
    char* end = nullptr;
    *out = std::strtol(args[index].c_str(), &end, 0);
    return end != args[index].c_str() && *end == '\0';
  };
  long value = 0;
  if (command == "state") {
    return PrintState(host);
  } else if (command == "close") {
    PostMessageW(host, WM_CLOSE, 0, 0);
  } else if (command == "query-end-session") {
    PrintLine("answer: " +
              std::to_string(SendMessageW(host, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP)));
  } else if (command == "font-change") {
    SendMessageW(host, WM_FONTCHANGE, 0, 0);
  } else if (command == "command" && args.size() == 2 && args[1] == "show") {
    PostMessageW(host, WM_COMMAND, kMenuShowMainWindow, 0);
  } else if (command == "command" && args.size() == 2 && args[1] == "exit") {
    PostMessageW(host, WM_COMMAND, kMenuExit, 0);
  } else if (command == "command" && number(1, &value)) {
    PostMessageW(host, WM_COMMAND, static_cast<WPARAM>(value), 0);
  } else if (command == "tray" && number(1, &value)) {
    PostMessageW(host, kTrayCallbackMessage, kTrayIconId, static_cast<LPARAM>(value));
  } else if (command == "menu") {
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
  } else if (command == "wait-visible") {
    for (long waited = 0; !IsWindowVisible(host); waited += 50) {
      if (waited >= wait_seconds * 1000) {
        std::fputs("orvellctl: the window did not become visible\n", stderr);
        return 1;
      }
      Sleep(50);
    }
  } else if (command == "record" || command == "call" || command == "send") {
    orvell::PortClient client;
    HWND view = orvell::FindViewWindow(host);
    if (command == "record") {
      std::optional<std::string> record = client.Record(view);
      if (!record) {
        std::fputs("orvellctl: no record; start the host with FLUTTER_STANDIN_TEST_PORT=1\n",
                   stderr);
        return 1;
      }
      PrintLine(*record);
      return 0;
    }
    std::vector<uint8_t> message;
    std::string channel = "orvell/window";
    if (command == "call" && args.size() >= 2 && args.size() <= 3) {
      flutter::EncodableValue arguments;
      if (args.size() == 3 && !ParseValue(args[2], &arguments)) {
        std::fputs(
            "orvellctl: VALUE must be true, false, null, int:N, int64:N, float:X or "
            "string:TEXT\n",
            stderr);
        return 2;
      }
      flutter::MethodCall<flutter::EncodableValue> call(
          args[1], std::make_unique<flutter::EncodableValue>(arguments));
      message = *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
    } else if (command == "send" && args.size() == 3) {
      channel = args[1];
      auto bytes = orvell::ParseHex(args[2]);
      if (!bytes) {
        std::fputs("orvellctl: HEX must be pairs of hex digits\n", stderr);
        return 2;
      }
      message = *bytes;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
    orvell::PortClient::Delivery delivery = client.Deliver(view, channel, message);
    if (!delivery.accepted && !delivery.reply) {
      std::fputs("orvellctl: the port is closed; start the host with FLUTTER_STANDIN_TEST_PORT=1\n",
                 stderr);
      return 1;
    }
    return PrintReply(delivery.reply);
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return 0;
}
