#pragma once

#include <windows.h>

#include <cstdint>

// The stand-in engine's test port: WM_COPYDATA requests sent to the view
// window, with the requester's window in wParam, and the answers the engine
// sends back to that window. The stand-in engine and the clients that play
// the application (the driver, the tests) both speak it through this header.
enum StandinPortKind : ULONG_PTR {
  // Request: channel name (UTF-8), one zero byte, then the message bytes.
  kPortDeliver = 1,
  // Answer: the reply bytes to a kPortDeliver request (none for empty).
  kPortReply = 2,
  // Request: the engine's record; no data.
  kPortRecordRequest = 3,
  // Answer: the record, a UTF-8 JSON object.
  kPortRecord = 4,
  // Request: claim or stop claiming a top-level message (StandinPortClaim).
  kPortClaim = 5,
  // Request: one byte, 1 to listen or 0 to stop, then the channel name.
  kPortListen = 6,
  // To a listener: message number (uint32), channel name, one zero byte,
  // then the message bytes.
  kPortSent = 7,
  // Request: message number (uint32), then the reply bytes.
  kPortAnswer = 8,
};

// The data of a kPortClaim request, in this order and without padding: the
// message alone (4 bytes) stops claiming it; with the result (12 bytes) the
// view controller claims it and answers it with that result.
constexpr size_t kPortClaimMessageOffset = 0;
constexpr size_t kPortClaimResultOffset = sizeof(uint32_t);
constexpr size_t kPortUnclaimSize = sizeof(uint32_t);
constexpr size_t kPortClaimSize = sizeof(uint32_t) + sizeof(int64_t);
