#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_contract.h"

// Talks to a running host from another process: finds its window, and plays
// the application through the stand-in engine's test port (WM_COPYDATA to the
// view window, answers sent back to a window of ours).
namespace orvell {

// The host's top-level window: of `process_id` when given, else the first one.
HWND FindHostWindow(DWORD process_id = 0);

// The view: the one child window of the host's top-level window.
HWND FindViewWindow(HWND host);

class PortClient {
 public:
  PortClient();
  ~PortClient();

  PortClient(const PortClient&) = delete;
  PortClient& operator=(const PortClient&) = delete;

  struct Delivery {
    // What SendMessageW of the request returned: 1 when a handler took it.
    LRESULT accepted = 0;
    // The reply bytes, when one came back before the request returned.
    std::optional<std::vector<uint8_t>> reply;
  };

  // Delivers `message` on `channel` as the application would. `on_reply`, when
  // given, runs the moment the reply arrives.
  Delivery Deliver(HWND view,
                   const std::string& channel,
                   const std::vector<uint8_t>& message,
                   std::function<void()> on_reply = nullptr);

  // The engine's record (JSON), or nothing when the port is closed.
  std::optional<std::string> Record(HWND view);

  // From now on the view controller answers `message` with `result`.
  bool Claim(HWND view, uint32_t message, int64_t result);
  bool Unclaim(HWND view, uint32_t message);

  // A message that the host sent to the application on a channel this
  // client listens to.
  struct SentMessage {
    uint32_t number = 0;
    std::string channel;
    std::vector<uint8_t> message;
  };
  // Plays the application's side of `channel` from now on (or stops).
  // `on_sent`, when given, runs as each message arrives.
  bool Listen(HWND view,
              const std::string& channel,
              bool listen = true,
              std::function<void(const SentMessage&)> on_sent = nullptr);
  // The messages that arrived so far, oldest first; taken out.
  std::vector<SentMessage> TakeSent();
  // Answers message `number` with `reply` (empty: the empty reply).
  bool Answer(HWND view, uint32_t number, const std::vector<uint8_t>& reply);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  std::optional<std::vector<uint8_t>> last_reply_;
  std::function<void()> on_reply_;
  std::optional<std::string> last_record_;
  std::vector<SentMessage> sent_;
  std::function<void(const SentMessage&)> on_sent_;
};

// Reads from the engine's record: a whole number, or a list of strings.
std::optional<long long> JsonNumber(const std::string& json, const std::string& key);
std::optional<std::vector<std::string>> JsonStringList(const std::string& json,
                                                       const std::string& key);
std::optional<std::string> JsonString(const std::string& json, const std::string& key);

// Dispatches this thread's messages for a while, so that messages sent
// between processes (the port's answers among them) keep flowing.
void PumpFor(DWORD milliseconds);
// Dispatches every message already queued for this thread, and returns: a
// barrier for what was posted to this thread's windows before.
void DispatchPending();

// Repeats `condition` until it holds or the time is up.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeout_ms = 10000) {
  DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeout_ms) {
      return false;
    }
    PumpFor(20);
  }
  return true;
}

std::string HexText(const std::vector<uint8_t>& bytes);
// Null when the text is not pairs of hex digits (spaces allowed between).
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text);

}  // namespace orvell
