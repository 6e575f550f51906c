#pragma once

#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "update_signature.h"

// Fetching over HTTP with WinHTTP, synchronously, on a worker thread: the
// system's proxy, timeouts, sizes capped, and only the addresses that
// CheckFetchAddress allows, redirects included.

// Null when `url` may be fetched: an https:// address, or an http:// one on
// the loopback interface (127.0.0.1, [::1], localhost). Otherwise a short
// English sentence.
std::optional<std::string> CheckFetchAddress(const std::wstring& url);

class HttpFetcher {
 public:
  // `cancelled` is read between pieces of every transfer: once it is set,
  // the transfer stops with an error.
  explicit HttpFetcher(std::shared_ptr<std::atomic<bool>> cancelled);
  ~HttpFetcher();
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // The body of `url` into `body`, at most `limit` bytes. Null on success,
  // else a short English sentence.
  std::optional<std::string> FetchText(const std::wstring& url, uint64_t limit, std::string* body);

  // Fetches `url`, whose whole is `total` bytes, into `file` (opened for
  // writing), going on after the `have` bytes it holds with a range request
  // when the server still serves the same file (the validator it gave for
  // it, kept in `validator`, which is updated); else from the start.
  // `progress` is called with the bytes held so far. Null on success; on
  // an error, `resumable` says whether what the file holds is a first part
  // of the server's file that a later fetch may go on from.
  std::optional<std::string> FetchToFile(const std::wstring& url,
                                         uint64_t total,
                                         HANDLE file,
                                         uint64_t have,
                                         std::string* validator,
                                         const std::function<void(uint64_t)>& progress,
                                         bool* resumable);

 private:
  struct Response;
  // Sends a GET for `url` (following redirects that CheckFetchAddress
  // allows) with `headers`; the request answered, or an error.
  std::optional<std::string> Get(std::wstring url, const std::wstring& headers, Response* response);

  std::shared_ptr<std::atomic<bool>> cancelled_;
  HINTERNET session_ = nullptr;
};
