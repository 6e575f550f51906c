#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "version.h"

// Where updates come from and go, as the build and the administrator's
// policy decide; read again before every check.

struct UpdateSettings {
  // Empty when updates are off; `off_reason` says why.
  std::wstring feed_url;
  std::string off_reason;
  // The public keys built in (PEM).
  std::string keys_pem;
  // %LOCALAPPDATA%\OrvellList\updates
  std::wstring folder;
  // The running orvell.exe and its version.
  std::wstring program;
  BundleVersion running;
  // When the settings were read: seconds since 1970-01-01 00:00:00 UTC.
  int64_t now = 0;
  // Plain http:// to the loopback interface is fetched (a build for the
  // tests only; a release fetches https:// alone).
  bool loopback_http = false;
};

// The administrator's values under Software\Policies\Orvell, of the machine
// (HKLM) and of the user (HKCU).
struct UpdatePolicy {
  std::optional<DWORD> machine_check;
  std::optional<DWORD> user_check;
  std::optional<std::wstring> machine_feed;
  std::optional<std::wstring> user_feed;
};

// Fills `feed_url` and `off_reason` of `settings` from the built-in feed,
// whether keys are built in, and the policy (the machine's value wins over
// the user's).
void ApplyUpdatePolicy(const UpdatePolicy& policy,
                       const std::wstring& built_in_feed,
                       bool have_keys,
                       UpdateSettings* settings);

// The settings of this build and machine: reads the policy from the registry.
UpdateSettings ReadUpdateSettings();

// The version block of the program file `path` (its fixed file version).
std::optional<BundleVersion> ProgramFileVersion(const std::wstring& path);
