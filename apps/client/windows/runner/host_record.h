#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The rules by which one start recognises the running host of its settings
// file (host_instance.h), as free functions.

// The record's name in the session's namespace for a settings file: the
// same for every spelling of one path.
std::wstring HostRecordName(const std::wstring& settings_path);

// True when a process runs under `process_id` and was created at `created`
// (a FILETIME as one number): the recorded process itself, not a later one
// under a reused id.
bool IsRecordedProcess(DWORD process_id, ULONGLONG created);

// True when `window` is a window of the host's class that belongs to the
// process `process_id`.
bool IsHostWindowOf(HWND window, DWORD process_id);

// True when the process `process_id` runs as the user of this process; false
// also when its user cannot be read (another user's, or an elevated one's).
bool RunsAsCurrentUser(DWORD process_id);

// True when the owner of the kernel object `object` is the user of this
// process: a record that another account made first is not taken for ours.
bool IsOwnedByCurrentUser(HANDLE object);

// What a start makes of the answer to its hand-over, from what
// SendMessageTimeout returned (`sent`, and on failure `error`, the thread's
// last error) and the window's `answer`.
enum class HandOverAnswer {
  kTaken,
  kRefused,
  // 0: a window that does not know the hand-over (an older host).
  kUnknown,
  // Timed out, or the window went away.
  kNoAnswer,
  // Blocked by Windows: the host runs at a higher integrity level.
  kDenied,
};
HandOverAnswer ReadHandOverAnswer(bool sent, DWORD error, DWORD_PTR answer);

// The creation time of this process, as IsRecordedProcess expects it.
ULONGLONG CurrentProcessCreated();

// A security descriptor owned by the current user whose list grants that
// user, and no one else, every right (the record's). Empty when the user
// cannot be found.
class UserOnlySecurity {
 public:
  UserOnlySecurity();

  SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

// Test entry point: `seam` runs inside every claim, between reading the
// record's owner and taking it, so that a test can hold one claimant there
// while another takes the record. Null (the program's) runs nothing.
void SetClaimSeamForTesting(void (*seam)());
