#pragma once

#include <windows.h>

#include <mutex>

#include "update_fetcher.h"
#include "update_system.h"

// Fetching over HTTP with WinHTTP, synchronously, on a worker thread: the
// system's proxy, timeouts, sizes capped, and only the addresses that
// CheckFetchAddress allows, redirects included. Cancel closes the request
// under way, so that a transfer blocked on the network ends at once (on
// Windows; under Wine it ends at its timeout).

// Null when `url` may be fetched: an https:// address, or with
// `loopback_http` (a build for the tests) an http:// one on the loopback
// interface (127.0.0.1, [::1], localhost). Otherwise a short English
// sentence.
std::optional<std::string> CheckFetchAddress(const std::wstring& url, bool loopback_http);

class HttpFetcher : public UpdateFetcher {
 public:
  // With `loopback_http`, plain http:// to the loopback interface too (a
  // build for the tests).
  explicit HttpFetcher(bool loopback_http);
  // Test entry point: how long a request may wait for each piece of an
  // answer.
  HttpFetcher(bool loopback_http, int receive_timeout_ms);
  ~HttpFetcher() override;
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  std::optional<std::string> CheckAddress(const std::wstring& url) override;
  std::optional<std::string> FetchText(const std::wstring& url,
                                       uint64_t limit,
                                       std::string* body) override;
  std::optional<std::string> FetchToFile(const std::wstring& url,
                                         uint64_t total,
                                         HANDLE file,
                                         uint64_t have,
                                         std::string* validator,
                                         const std::function<void(const std::string&)>& body_starts,
                                         const std::function<void(uint64_t)>& progress,
                                         bool* resumable) override;
  void Cancel() override;

 private:
  class Response;
  // Sends a GET for `url` (following redirects that CheckFetchAddress
  // allows) with `headers`; the request answered, or an error.
  std::optional<std::string> Get(std::wstring url, const std::wstring& headers, Response* response);

  bool cancelled();
  // Makes `request` the one that Cancel closes; false (and `request`
  // closed) once cancelled.
  bool Adopt(HINTERNET request);
  // Closes the request adopted, unless Cancel did.
  void CloseAdopted();

  const bool loopback_http_;
  UniqueInternet session_;
  // Why the session cannot fetch, when it cannot.
  std::string session_error_;
  std::mutex mutex_;
  bool cancelled_ = false;
  // The request under way, closed by whichever of the worker and Cancel
  // comes first.
  UniqueInternet adopted_;
};
