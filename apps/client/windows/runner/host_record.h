#pragma once

#include <windows.h>

#include <string>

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

// The creation time of this process, as IsRecordedProcess expects it.
ULONGLONG CurrentProcessCreated();

// Test entry point: `seam` runs inside every claim, between reading the
// record's owner and taking it, so that a test can hold one claimant there
// while another takes the record. Null (the program's) runs nothing.
void SetClaimSeamForTesting(void (*seam)());
