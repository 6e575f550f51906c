#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "update_feed.h"
#include "update_policy.h"
#include "update_state.h"

class UpdateFetcher;
class UpdateTrust;

// A check, on the worker thread: the signed feed, and when it offers a
// newer version, the download of its setup program into the updates folder
// (resumed where an earlier one stopped) and its checks.

// What a check ended with: idle, ready (with the checked file and what the
// feed says of it) or failed.
struct CheckOutcome {
  UpdateState state;
  std::wstring ready_file;
  UpdateFeed ready_feed;
};

// Runs one check with `settings`; `tell` hears every state on the way
// (checking has begun; downloading, with the bytes held) before the outcome.
CheckOutcome CheckAndDownload(const UpdateSettings& settings,
                              UpdateFetcher& fetcher,
                              UpdateTrust& trust,
                              const std::function<void(const UpdateState&)>& tell);

// Null when the file open on `file` is the setup program that `feed` names:
// its size and SHA-256.
std::optional<std::string> CheckAgainstFeed(HANDLE file, const UpdateFeed& feed);

// Removes the downloaded setup programs in `folder` whose name does not
// begin with `keep` and a dot (nothing is kept when it is empty).
void RemoveDownloads(const std::wstring& folder, const std::wstring& keep);
