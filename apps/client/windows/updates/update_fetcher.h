#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// How the updater reaches the network: the fetching that a check needs,
// behind an interface so that the updater runs in process against scripted
// answers. Production's is WinHTTP (update_fetch.h). Its calls run on the
// updater's worker thread, Cancel on any other.
class UpdateFetcher {
 public:
  virtual ~UpdateFetcher() = default;

  // Null when `url` may be fetched; else a short English sentence.
  virtual std::optional<std::string> CheckAddress(const std::wstring& url) = 0;

  // The body of `url` into `body`, at most `limit` bytes. Null on success,
  // else a short English sentence.
  virtual std::optional<std::string> FetchText(const std::wstring& url,
                                               uint64_t limit,
                                               std::string* body) = 0;

  // Fetches `url`, whose whole is `total` bytes, into `file` (opened for
  // writing), going on after the `have` bytes it holds with a range request
  // when the server still serves the same file (the validator it gave for
  // it, kept in `validator`, which is updated); else from the start.
  // `body_starts` is called with the validator once the file is cut to
  // where the body goes on and before any of it is written (so that it can
  // be kept beside the file before the transfer can be cut off);
  // `progress` with the bytes held so far. Null on success; on an error,
  // `resumable` says whether what the file holds is still a first part of
  // the server's file that a later fetch may go on from.
  virtual std::optional<std::string> FetchToFile(
      const std::wstring& url,
      uint64_t total,
      HANDLE file,
      uint64_t have,
      std::string* validator,
      const std::function<void(const std::string&)>& body_starts,
      const std::function<void(uint64_t)>& progress,
      bool* resumable) = 0;

  // Ends the transfer under way at once (its call returns an error) and
  // refuses every later one.
  virtual void Cancel() = 0;
};
