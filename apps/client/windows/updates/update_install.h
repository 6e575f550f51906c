#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <variant>

#include "native_handles.h"
#include "update_feed.h"
#include "update_policy.h"
#include "update_state.h"

class UpdateTrust;

// The install: the setup program's upgrade ends the host, replaces it and
// brings it back. Before it starts, a note (install.ini in the updates
// folder) says what is replaced with what; the setup program writes its exit
// code beside it (setup-result.txt) as it ends, and the host that comes back
// reads both.

// What the setup program's exit code means, in a short English sentence.
std::string SetupResultText(DWORD code);

// Checks the setup program `file` again (size, SHA-256, version and
// publisher, from a handle that nobody may write to, rename or delete
// through), notes the install and starts the setup program silently:
// suspended, and let run only when the image that Windows mapped is the file
// checked. The started process, or a short English sentence.
std::variant<OwnedProcess, std::string> StartSetup(const std::wstring& file,
                                                   const UpdateFeed& feed,
                                                   const UpdateSettings& settings,
                                                   UpdateTrust& trust);

// Forgets an install that this host started and outlived.
void ForgetInstall(const std::wstring& folder);

// What an earlier host's install reported, read at a start.
struct LastInstall {
  enum class Result {
    // No install was noted.
    kNone,
    // Noted, but the setup program has not written its result yet.
    kPending,
    // Reported: `state` is updated or failed (the note is gone).
    kReported,
  };
  Result result = Result::kNone;
  UpdateState state;
};
LastInstall ReadLastInstall(const std::wstring& folder, const BundleVersion& running);
