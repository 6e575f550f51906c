#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "native_handles.h"

// One host per settings file. The first start for a settings file claims a
// small named record in the session; a later start finds the running host
// through that record alone (never by window class or title, which other
// programs may share), checks that the recorded process still runs and owns
// the published host window, hands its start over to it and ends. The settings
// file decides, not the program's folder: a copy of the program elsewhere
// meets the same host.
class HostInstance {
 public:
  enum class Outcome {
    // This process is now the host of its settings file.
    kHost,
    // The running host took this start; this start ends.
    kHandedOver,
    // A host runs but did not answer in time (hung, or stuck starting).
    kNotResponding,
    // A host runs that does not know the hand-over (an older build on the
    // same settings file): it was asked to show its window, unless this
    // start is in the background; this start's arguments do not reach it.
    kOlderHost,
    // A host runs at another access level, or as another user: its record
    // cannot be opened, or is not this user's, or the hand-over was denied.
    kUnreachable,
  };

  // For the settings file at `settings_path`; an empty path (no settings
  // file) never meets another host.
  explicit HostInstance(const std::wstring& settings_path);
  // Gives the record up if this process still holds it.
  ~HostInstance();

  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  // Becomes the host, or hands `hand_over` (the payload of a second start,
  // as the host contract lays it out) to the running one, waiting as long as
  // that one is still starting or ending. A start in the `background` does
  // not ask an older host to show its window.
  Outcome Claim(const std::vector<uint8_t>& hand_over, bool background);

  // Makes the host's window findable by later starts.
  void Publish(HWND window);

  // Gives the record up: from now on a start becomes the host, even while
  // this process is still ending.
  void GiveUpRecord();

  // Test entry point: one attempt of Claim's, without waiting or handing
  // over (TryTake).
  bool TryTakeForTesting() { return TryTake(); }

 private:
  // Shared between the processes of one settings file. `owner` holds the
  // holder's process id in its low half and a count of claims in its high
  // half, so that every claim is a new value; `published` repeats `owner`
  // once `created` belongs to it.
  struct Record {
    volatile LONG64 owner;
    volatile LONG64 published;
    volatile LONG64 created;
    volatile LONG64 window;
  };

  // One attempt, without waiting or handing over: true when this process
  // became the holder of a free record, or of one whose holder is gone or
  // has published a window that is not a host window of its own.
  bool TryTake();

  // kDenied: there, but closed to this process or not this user's.
  enum class Open { kOpened, kNone, kDenied };
  Open OpenRecord();
  // Asks a host that does not know the hand-over to show its window.
  Outcome ShowOlderHost(HWND window);
  // Compare-and-swap from `seen` to a claim of this process's.
  bool TakeFrom(LONG64 seen);

  std::wstring name_;
  UniqueHandle mapping_;
  UniqueMappedView<Record> record_;
  // The owner word of this process's claim; 0 while it holds none.
  LONG64 claim_ = 0;
};
