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
  // Failed before the feed was read: the feed could not be fetched.
  bool feed_unreached = false;
  std::wstring ready_file;
  UpdateFeed ready_feed;
};

// Runs one check with `settings`; `tell` hears every state on the way
// (downloading, with the bytes held) before the outcome. A setup program of
// the feed's version downloaded before (by this host or another of this
// user's) is checked and used again; while another host downloads it, the
// check waits for that host, as long as `cancelled` says false.
CheckOutcome CheckAndDownload(const UpdateSettings& settings,
                              UpdateFetcher& fetcher,
                              UpdateTrust& trust,
                              const std::function<void(const UpdateState&)>& tell,
                              const std::function<bool()>& cancelled);

// Null when the file open on `file` (at `path`) is the setup program that
// `feed` names: its size, SHA-256, version and publisher.
std::optional<std::string> CheckSetupFile(HANDLE file,
                                          const std::wstring& path,
                                          const UpdateFeed& feed,
                                          const UpdateSettings& settings,
                                          UpdateTrust& trust);

// Null when the file open on `file` is the setup program that `feed` names:
// its size and SHA-256.
std::optional<std::string> CheckAgainstFeed(HANDLE file, const UpdateFeed& feed);

// Removes the downloaded setup programs in `folder` but `keep` and its
// part and validator (`keep` and a dot; nothing is kept when it is empty).
// A file that another host holds open stays.
void RemoveDownloads(const std::wstring& folder, const std::wstring& keep);
