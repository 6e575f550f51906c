/*
 * Locates the host's top-level and view windows by class and process, and drives the engine's test
 * port by sending WM_COPYDATA requests to the view, with a hidden message-only window of its own
 * as the sender. Replies, records and messages sent on listened channels come back as WM_COPYDATA
 * to that window, where WindowProc stores them in PortClient's fields. Deliver and Record clear
 * their field, send synchronously, then move the field out, so an answer is returned only if it
 * arrives during the send. Sent messages instead pile up until TakeSent. Small helpers read keys
 * from the record's JSON, pump this thread's messages, and convert bytes to and from spaced hex
 * text.
 */
#include "host_client.h"

#include <cstring>

#include "standin_test_port.h"

namespace orvell {

namespace {

constexpr wchar_t kClientClass[] = L"ORVELL_PORT_CLIENT";

// Carries the wanted process id into the EnumWindows callback and the match back out; a process_id
// of 0 accepts any process.
struct FindContext {
  DWORD process_id;
  HWND found;
};

// Returning TRUE keeps enumerating and FALSE stops, so the first top-level window of
// kHostWindowClass whose owner matches the given process wins.
BOOL CALLBACK FindTopLevel(HWND window, LPARAM lparam) {
  auto* context = reinterpret_cast<FindContext*>(lparam);
  wchar_t class_name[64] = L"";
  GetClassNameW(window, class_name, 64);
  if (std::wcscmp(class_name, kHostWindowClass) != 0) {
    return TRUE;
  }
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (context->process_id != 0 && owner != context->process_id) {
    return TRUE;
  }
  context->found = window;
  return FALSE;
}

// Position just after `"key":`, or npos.
size_t ValueStart(const std::string& json, const std::string& key) {
  // For key "id" the marker is "id": with no whitespace allowed around the colon, and the first
  // occurrence anywhere in the text wins, nested objects included.
  std::string marker = "\"" + key + "\":";
  size_t at = json.find(marker);
  return at == std::string::npos ? at : at + marker.size();
}

// Reads a JSON string starting at the opening quote; advances `at` past it.
std::optional<std::string> ReadString(const std::string& json, size_t* at) {
  // Fails unless `at` points at an opening quote, so a number or null value yields nothing.
  if (*at >= json.size() || json[*at] != '"') {
    return std::nullopt;
  }
  std::string out;
  for (size_t i = *at + 1; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') {
      *at = i + 1;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the final character ends the loop, and the string then counts as
    // unterminated.
    if (++i >= json.size()) {
      break;
    }
    char escaped = json[i];
    // The four hex digits after u are parsed and narrowed to one char, and i skips past them.
    if (escaped == 'u' && i + 4 < json.size()) {
      out += static_cast<char>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else if (escaped == 'n') {
      out += '\n';
    } else {
      // Any other escape keeps the character after the backslash as it stands, so \" gives " and
      // \t gives t.
      out += escaped;
    }
  }
  // Reached when the text ends before a closing quote.
  return std::nullopt;
}

}  // namespace

HWND FindHostWindow(DWORD process_id) {
  FindContext context{process_id, nullptr};
  EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&context));
  return context.found;
}

HWND FindViewWindow(HWND host) {
  // Takes the host's first child in z-order; a null host yields null without calling GetWindow.
  return host ? GetWindow(host, GW_CHILD) : nullptr;
}

PortClient::PortClient() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClientClass;
  // The return is ignored, so a second PortClient in the process reuses the class that the first
  // one registered.
  RegisterClassW(&window_class);
  // HWND_MESSAGE makes a message-only window that is never shown yet still receives sent
  // WM_COPYDATA; `this` travels as the create parameter that WindowProc stores.
  window_ = CreateWindowExW(0, kClientClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), this);
}

PortClient::~PortClient() {
  if (window_) {
    DestroyWindow(window_);
  }
}

// static
LRESULT CALLBACK PortClient::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries the create parameters, so the PortClient pointer is stored before later
  // messages look it up; messages that come earlier find null and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<PortClient*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_COPYDATA && self != nullptr) {
    const auto* answer = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    const auto* bytes = static_cast<const uint8_t*>(answer->lpData);
    if (answer->dwData == kPortReply) {
      // A null lpData counts as an empty reply. on_reply_ runs inside this handler, which is
      // before Deliver's SendMessageW returns.
      self->last_reply_ = std::vector<uint8_t>(bytes, bytes + (bytes ? answer->cbData : 0));
      if (self->on_reply_) {
        self->on_reply_();
      }
    } else if (answer->dwData == kPortRecord) {
      self->last_record_ =
          std::string(reinterpret_cast<const char*>(bytes), bytes ? answer->cbData : 0);
    } else if (answer->dwData == kPortSent && bytes != nullptr && answer->cbData > 4) {
      // Layout: a 4-byte number, then the NUL-terminated channel, then message bytes to the end.
      // With cbData 10 and channel "ab", rest is 6, name_length is 2, and the 3 bytes from offset
      // 7 are the message.
      SentMessage sent;
      std::memcpy(&sent.number, bytes, 4);
      const char* channel = reinterpret_cast<const char*>(bytes + 4);
      const size_t rest = answer->cbData - 4;
      const size_t name_length = strnlen(channel, rest);
      // A channel with no NUL inside the payload is dropped without being recorded.
      if (name_length < rest) {
        sent.channel.assign(channel, name_length);
        sent.message.assign(bytes + 4 + name_length + 1, bytes + answer->cbData);
        self->sent_.push_back(sent);
        if (self->on_sent_) {
          self->on_sent_(sent);
        }
      }
    }
    // Any WM_COPYDATA reaching a live client reports 1, including unrecognized kinds and dropped
    // payloads.
    return 1;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

PortClient::Delivery PortClient::Deliver(HWND view,
                                         const std::string& channel,
                                         const std::vector<uint8_t>& message,
                                         std::function<void()> on_reply) {
  // The payload is the channel name, a NUL, and then the message bytes.
  std::vector<uint8_t> payload(channel.begin(), channel.end());
  payload.push_back(0);
  payload.insert(payload.end(), message.begin(), message.end());
  COPYDATASTRUCT request{};
  request.dwData = kPortDeliver;
  request.cbData = static_cast<DWORD>(payload.size());
  request.lpData = payload.data();
  // Cleared first so that a reply left over from an earlier call cannot pass as this one's.
  last_reply_.reset();
  on_reply_ = std::move(on_reply);
  Delivery delivery;
  // SendMessageW to another process's window blocks until the host's handler returns, but it still
  // dispatches messages sent to this thread, so the reply reaches WindowProc before this call
  // returns.
  delivery.accepted = SendMessageW(view, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                                   reinterpret_cast<LPARAM>(&request));
  // A reply sent after this point is stored but never returned; the next Deliver clears it.
  delivery.reply = std::move(last_reply_);
  last_reply_.reset();
  on_reply_ = nullptr;
  return delivery;
}

std::optional<std::string> PortClient::Record(HWND view) {
  COPYDATASTRUCT request{};
  request.dwData = kPortRecordRequest;
  // The request carries no data, and nothing comes back unless a kPortRecord answer arrives during
  // the send.
  last_record_.reset();
  SendMessageW(view, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
               reinterpret_cast<LPARAM>(&request));
  std::optional<std::string> record = std::move(last_record_);
  last_record_.reset();
  return record;
}

bool PortClient::Claim(HWND view, uint32_t message, int64_t result) {
  uint8_t data[kPortClaimSize];
  std::memcpy(data + kPortClaimMessageOffset, &message, sizeof(message));
  std::memcpy(data + kPortClaimResultOffset, &result, sizeof(result));
  COPYDATASTRUCT request{kPortClaim, sizeof(data), data};
  // True only when the host's handler returned 1; a missing window gives 0.
  return SendMessageW(view, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                      reinterpret_cast<LPARAM>(&request)) == 1;
}

bool PortClient::Listen(HWND view,
                        const std::string& channel,
                        bool listen,
                        std::function<void(const SentMessage&)> on_sent) {
  // The first byte is the on/off flag, followed by the channel name with no terminator.
  std::vector<uint8_t> data(1, listen ? 1 : 0);
  data.insert(data.end(), channel.begin(), channel.end());
  // One callback serves every channel, so this replaces the callback set by any earlier Listen.
  on_sent_ = std::move(on_sent);
  COPYDATASTRUCT request{kPortListen, static_cast<DWORD>(data.size()), data.data()};
  return SendMessageW(view, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                      reinterpret_cast<LPARAM>(&request)) == 1;
}

std::vector<PortClient::SentMessage> PortClient::TakeSent() {
  // The moved-from vector is cleared so that its state is defined before later messages are
  // appended.
  std::vector<SentMessage> sent = std::move(sent_);
  sent_.clear();
  return sent;
}

bool PortClient::Answer(HWND view, uint32_t number, const std::vector<uint8_t>& reply) {
  // The number is copied in host byte order, followed by the reply bytes; an empty reply sends
  // just the 4 bytes.
  std::vector<uint8_t> data(4);
  std::memcpy(data.data(), &number, 4);
  data.insert(data.end(), reply.begin(), reply.end());
  COPYDATASTRUCT request{kPortAnswer, static_cast<DWORD>(data.size()), data.data()};
  return SendMessageW(view, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                      reinterpret_cast<LPARAM>(&request)) == 1;
}

bool PortClient::Unclaim(HWND view, uint32_t message) {
  // Uses the same kPortClaim kind as Claim but sends only kPortUnclaimSize bytes read from
  // `message`, so only the payload length differs between the two.
  COPYDATASTRUCT request{kPortClaim, kPortUnclaimSize, &message};
  return SendMessageW(view, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                      reinterpret_cast<LPARAM>(&request)) == 1;
}

std::optional<long long> JsonNumber(const std::string& json, const std::string& key) {
  size_t at = ValueStart(json, key);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  // std::stoll skips leading whitespace and stops at the first non-digit, so "n":42} gives 42. A
  // non-numeric value throws instead of returning nothing.
  return std::stoll(json.substr(at));
}

std::optional<std::string> JsonString(const std::string& json, const std::string& key) {
  size_t at = ValueStart(json, key);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return ReadString(json, &at);
}

std::optional<std::vector<std::string>> JsonStringList(const std::string& json,
                                                       const std::string& key) {
  size_t at = ValueStart(json, key);
  // Only a '[' directly after the colon counts as a list.
  if (at == std::string::npos || at >= json.size() || json[at] != '[') {
    return std::nullopt;
  }
  std::vector<std::string> list;
  ++at;
  // Elements must be strings separated by bare commas, and any whitespace makes ReadString fail.
  // "[]" gives an empty vector, and text that ends before ']' returns what was read.
  while (at < json.size() && json[at] != ']') {
    std::optional<std::string> element = ReadString(json, &at);
    if (!element) {
      return std::nullopt;
    }
    list.push_back(*element);
    if (at < json.size() && json[at] == ',') {
      ++at;
    }
  }
  return list;
}

// PeekMessageW also delivers messages sent from other threads, and PM_REMOVE drains the queue.
void DispatchPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void PumpFor(DWORD milliseconds) {
  DWORD start = GetTickCount();
  do {
    DispatchPending();
    // Waits at most 5 ms or until a message arrives, so the clock is rechecked often. The body
    // runs at least once, and DWORD subtraction survives the tick count wrapping.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  } while (GetTickCount() - start < milliseconds);
}

std::string HexText(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    if (!text.empty()) {
      text += ' ';
    }
    // High nibble first, with pairs joined by single spaces: {0x01, 0xff} gives "01 ff".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  // Holds the first digit of a pair, or -1 between pairs.
  int pending = -1;
  // Spaces are skipped only between pairs: "01  0a" gives {0x01, 0x0a}, while "0 1" fails.
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c == ' ' && pending < 0) {
      continue;
    } else {
      return std::nullopt;
    }
    if (pending < 0) {
      pending = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(pending * 16 + digit));
      pending = -1;
    }
  }
  // A lone trailing digit, as in "abc", invalidates the whole text; empty text gives an empty
  // vector.
  if (pending >= 0) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace orvell
