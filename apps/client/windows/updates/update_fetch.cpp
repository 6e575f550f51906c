/*
 * Fetches the update feed and the setup program over WinHTTP for the updater's worker thread.
 * HttpFetcher opens one session when it is built, with the system proxy, timeouts and TLS 1.2 or
 * later; if that fails, session_error_ keeps the reason and every Get returns it. Get follows
 * redirects itself, checking each address with CheckFetchAddress, and opens a new connection and
 * request for each hop inside a Response. Each request is adopted under mutex_ so that Cancel,
 * called from another thread, can close it. FetchText and FetchToFile both call Get and then read
 * the body in 64 KiB pieces, capped by a limit or by the feed's size.
 */
#include "update_fetch.h"

#include "update_system.h"

#include <shlwapi.h>

#include <vector>

#include "text.h"

namespace {

// Get follows at most this many redirects; a redirect answer that arrives when the count has
// reached this value fails the fetch.
constexpr int kMaxRedirects = 5;
// WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, which older SDK headers lack.
constexpr DWORD kSecureProtocolTls13 = 0x00002000;
// Buffer length, in characters, that Resolved gives UrlCombineW; a combined address longer than
// this makes the call fail, and the redirect is then reported as naming no address.
constexpr DWORD kMaxUrlLength = 2084;
// Bytes asked for in each WinHttpReadData call; FetchText and FetchToFile each reuse one buffer of
// this size for every piece.
constexpr DWORD kPieceBytes = 64 * 1024;
// Resolving a name, connecting, sending, and waiting for each piece.
constexpr int kResolveTimeoutMs = 15000;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kSendTimeoutMs = 30000;
constexpr int kReceiveTimeoutMs = 30000;

bool IsLoopbackHost(std::wstring host) {
  for (wchar_t& c : host) {
    c = static_cast<wchar_t>(::towlower(c));
  }
  return host == L"127.0.0.1" || host == L"[::1]" || host == L"::1" || host == L"localhost";
}

// Turns a WinHTTP error code into a sentence that starts with `what`, e.g. ("Connecting",
// ERROR_WINHTTP_TIMEOUT) gives "Connecting: the server did not answer in time."; any other code is
// given by its number.
std::string HttpError(const std::string& what, DWORD error) {
  if (error == ERROR_WINHTTP_TIMEOUT) {
    return what + ": the server did not answer in time.";
  }
  if (error == ERROR_WINHTTP_NAME_NOT_RESOLVED || error == ERROR_WINHTTP_CANNOT_CONNECT) {
    return what + ": the server could not be reached.";
  }
  if (error == ERROR_WINHTTP_CONNECTION_ERROR) {
    return what + ": the connection was dropped.";
  }
  if (error == ERROR_WINHTTP_SECURE_FAILURE) {
    return what + ": the server's certificate was not accepted.";
  }
  return what + ": network error " + std::to_string(error) + ".";
}

// Two calls: the first, with no buffer, only learns the size in bytes. Any other failure means the
// header is absent and gives an empty string.
std::wstring QueryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  Sys().WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                            WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return std::wstring();
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!Sys().WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
    return std::wstring();
  }
  // On success the size no longer counts the terminating null, so this trims the extra character
  // that the first size included.
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Reads a header as an unsigned decimal, e.g. "4194304" gives 4194304. Empty text, any non-digit
// (a sign or space) or more than 19 digits gives null; 19 digits cannot overflow uint64_t.
std::optional<uint64_t> QueryNumber(HINTERNET request, DWORD which) {
  const std::wstring text = QueryHeader(request, which);
  if (text.empty() || text.size() > 19) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  return value;
}

// `url` resolved against `base` (a Location may be relative).
std::wstring Resolved(const std::wstring& base, const std::wstring& url) {
  std::wstring combined(kMaxUrlLength, L'\0');
  DWORD size = kMaxUrlLength;
  if (url.empty() || FAILED(::UrlCombineW(base.c_str(), url.c_str(), combined.data(), &size, 0))) {
    return std::wstring();
  }
  // On success `size` holds the combined length without the terminator.
  combined.resize(size);
  return combined;
}

}  // namespace

// Any host is allowed over https. Plain http is allowed only with the flag and only to a loopback
// host. Any other scheme, or an address with no host, is refused.
std::optional<std::string> CheckFetchAddress(const std::wstring& url, bool loopback_http) {
  if (!Sys().complete) {
    return std::string("Windows' network or crypto libraries are missing, so updates cannot run.");
  }
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer makes WinHttpCrackUrl point into `url` rather than copy the
  // part.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (url.empty() ||
      !Sys().WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
      parts.dwHostNameLength == 0) {
    return std::string("Not a valid address: ") + Utf8FromWide(url) + ".";
  }
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  if (loopback_http && parts.nScheme == INTERNET_SCHEME_HTTP && IsLoopbackHost(host)) {
    return std::nullopt;
  }
  return std::string("Only https:// addresses are fetched, not ") + Utf8FromWide(url) + ".";
}

// A connection and its request; the request is the fetcher's adopted one,
// closed through it.
class HttpFetcher::Response {
 public:
  // Holds the fetcher only to return the request through CloseAdopted, so the fetcher must outlive
  // every Response.
  explicit Response(HttpFetcher* fetcher) : fetcher_(fetcher) {}
  ~Response() { Reset(); }
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // Runs before each hop in Get and in the destructor. It closes the request before its
  // connection. If Cancel has already closed the request, CloseAdopted finds nothing to close.
  void Reset() {
    if (request != nullptr) {
      fetcher_->CloseAdopted();
      request = nullptr;
    }
    connection.reset();
  }

  UniqueInternet connection;
  HINTERNET request = nullptr;
  DWORD status = 0;

 private:
  HttpFetcher* fetcher_;
};

// Uses the standard receive timeout.
HttpFetcher::HttpFetcher(bool loopback_http) : HttpFetcher(loopback_http, kReceiveTimeoutMs) {}

HttpFetcher::HttpFetcher(bool loopback_http, int receive_timeout_ms)
    : loopback_http_(loopback_http) {
  // Without the libraries, session_ stays null and session_error_ stays empty. Get tests
  // Sys().complete first, so this empty error is never returned.
  if (!Sys().complete) {
    return;
  }
  // The system's proxy: automatic discovery and the user's settings.
  session_.reset(Sys().WinHttpOpen(L"Orvell", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  // The automatic-proxy access type is refused on older Windows, which leaves the first open null.
  if (!session_) {
    // Before Windows 8.1: the proxy as netsh sets it.
    session_.reset(Sys().WinHttpOpen(L"Orvell", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session_) {
    session_error_ = HttpError("Opening the network", ::GetLastError());
  } else {
    Sys().WinHttpSetTimeouts(session_.get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                             receive_timeout_ms);
    // The wait for the answer's head too (a server that takes a request and
    // never answers), which the receive timeout does not bound everywhere.
    DWORD response_timeout = static_cast<DWORD>(receive_timeout_ms);
    Sys().WinHttpSetOption(session_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                           &response_timeout, sizeof(response_timeout));
    // TLS 1.2 and 1.3; a Windows without 1.3 refuses the pair, and takes
    // 1.2 alone. A session that cannot be held to these fetches nothing.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | kSecureProtocolTls13;
    if (!Sys().WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                                sizeof(protocols))) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      if (!Sys().WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                                  sizeof(protocols))) {
        session_error_ = "Windows could not hold the connection to TLS 1.2 or later (error " +
                         std::to_string(::GetLastError()) + "), so nothing is fetched.";
        // Dropping the session makes every later Get return session_error_.
        session_.reset();
      }
    }
  }
}

HttpFetcher::~HttpFetcher() = default;

std::optional<std::string> HttpFetcher::CheckAddress(const std::wstring& url) {
  return CheckFetchAddress(url, loopback_http_);
}

// The flag is set under the lock before the handle is closed, so an Adopt that runs afterwards
// refuses its request instead of starting a transfer Cancel cannot reach.
void HttpFetcher::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  // On Windows a call blocked on this request returns at once with an
  // error; Wine lets it run on to its timeout (the updater's end allows for
  // that).
  adopted_.reset();
}

bool HttpFetcher::cancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

// The request is owned from the first line, so a refused one is closed on return, and the caller
// must not close it again.
bool HttpFetcher::Adopt(HINTERNET request) {
  std::lock_guard<std::mutex> lock(mutex_);
  UniqueInternet owned(request);
  if (cancelled_) {
    return false;
  }
  adopted_ = std::move(owned);
  return true;
}

void HttpFetcher::CloseAdopted() {
  std::lock_guard<std::mutex> lock(mutex_);
  adopted_.reset();
}

// Each hop first resets `response`, so on return it holds only the last request, its connection
// and its status.
std::optional<std::string> HttpFetcher::Get(std::wstring url,
                                            const std::wstring& headers,
                                            Response* response) {
  if (!Sys().complete) {
    return std::string("Windows' network or crypto libraries are missing, so updates cannot run.");
  }
  if (!session_) {
    return session_error_;
  }
  for (int redirects = 0;; ++redirects) {
    if (std::optional<std::string> refused = CheckFetchAddress(url, loopback_http_)) {
      return refused;
    }
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    // The result goes unchecked because the same URL has just passed CheckFetchAddress, which
    // cracks it too.
    Sys().WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query string stays part of what is requested; an address with neither path nor query
    // asks for "/".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) {
      path = L"/";
    }
    response->Reset();
    // nPort is the URL's explicit port, or the scheme's default when it gives none.
    response->connection.reset(Sys().WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!response->connection) {
      return HttpError("Connecting", ::GetLastError());
    }
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET request =
        Sys().WinHttpOpenRequest(response->connection.get(), L"GET", path.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (request == nullptr) {
      return HttpError("Connecting", ::GetLastError());
    }
    // If cancelled, Adopt has already closed `request`, and the connection closes with `response`.
    if (!Adopt(request)) {
      return std::string("Cancelled.");
    }
    response->request = request;
    // Redirects are followed here, each address checked.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    // WinHTTP's own redirect following is turned off so that every hop goes through the address
    // check above.
    Sys().WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
    // The inner loop sends the request a second time at most, after proxy credentials are set.
    bool proxy_credentials_sent = false;
    for (;;) {
      if (cancelled()) {
        return std::string("Cancelled.");
      }
      // A header length of -1 tells WinHTTP the string is null-terminated.
      if (!Sys().WinHttpSendRequest(
              request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
              headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
          !Sys().WinHttpReceiveResponse(request, nullptr)) {
        const DWORD error = ::GetLastError();
        // When Cancel has closed the handle, its error is reported as "Cancelled." rather than as
        // a network failure.
        return cancelled() ? std::string("Cancelled.")
                           : HttpError("Fetching " + Utf8FromWide(url), error);
      }
      DWORD status = 0;
      DWORD size = sizeof(status);
      // If the status cannot be read it stays 0. That is neither 200 nor a redirect, so callers
      // report "answered 0".
      Sys().WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                WINHTTP_NO_HEADER_INDEX);
      response->status = status;
      if (status != HTTP_STATUS_PROXY_AUTH_REQ || proxy_credentials_sent) {
        break;
      }
      // The proxy asks who this is: the signed-in user, once, by a scheme
      // that does not send a password (Negotiate or NTLM).
      DWORD schemes = 0;
      DWORD first = 0;
      DWORD target = 0;
      if (!Sys().WinHttpQueryAuthSchemes(request, &schemes, &first, &target)) {
        break;
      }
      // Negotiate is chosen over NTLM. Basic and Digest are never chosen, and null user and
      // password mean the signed-in user's logon.
      const DWORD scheme = (schemes & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                           : (schemes & WINHTTP_AUTH_SCHEME_NTLM)    ? WINHTTP_AUTH_SCHEME_NTLM
                                                                     : 0;
      if (scheme == 0 || !Sys().WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme,
                                                      nullptr, nullptr, nullptr)) {
        break;
      }
      proxy_credentials_sent = true;
    }
    const DWORD status = response->status;
    // All five redirect codes are handled the same way; every other status, 304 included, goes
    // back to the caller.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      if (redirects == kMaxRedirects) {
        return std::string("Too many redirects from ") + Utf8FromWide(url) + ".";
      }
      // A missing Location header gives an empty string, which Resolved turns into an empty
      // address.
      const std::wstring next = Resolved(url, QueryHeader(request, WINHTTP_QUERY_LOCATION));
      if (next.empty()) {
        return std::string("A redirect from ") + Utf8FromWide(url) + " named no address.";
      }
      url = next;
      continue;
    }
    return std::nullopt;
  }
}

std::optional<std::string> HttpFetcher::FetchText(const std::wstring& url,
                                                  uint64_t limit,
                                                  std::string* body) {
  Response response(this);
  if (std::optional<std::string> error = Get(url, std::wstring(), &response)) {
    return error;
  }
  // Only 200 is accepted, even though 206 is never asked for here.
  if (response.status != HTTP_STATUS_OK) {
    return "The server answered " + std::to_string(response.status) + " for " + Utf8FromWide(url) +
           ".";
  }
  body->clear();
  std::vector<char> piece(kPieceBytes);
  for (;;) {
    DWORD read = 0;
    if (!Sys().WinHttpReadData(response.request, piece.data(), kPieceBytes, &read)) {
      const DWORD error = ::GetLastError();
      return cancelled() ? std::string("Cancelled.")
                         : HttpError("Fetching " + Utf8FromWide(url), error);
    }
    if (read == 0) {
      return std::nullopt;
    }
    // Checked before appending, so a body of exactly `limit` bytes passes: with limit 65536, 61440
    // held plus a 4096-byte piece is accepted, but plus 8192 fails.
    if (body->size() + read > limit) {
      return Utf8FromWide(url) + " is larger than " + std::to_string(limit) + " bytes.";
    }
    body->append(piece.data(), read);
  }
}

std::optional<std::string> HttpFetcher::FetchToFile(
    const std::wstring& url,
    uint64_t total,
    HANDLE file,
    uint64_t have,
    std::string* validator,
    const std::function<void(const std::string&)>& body_starts,
    const std::function<void(uint64_t)>& progress,
    bool* resumable) {
  // Resuming needs a validator and a `have` below `total`; e.g. have == total starts over from
  // byte 0.
  if (have >= total || validator->empty()) {
    have = 0;
  }
  // Until the file is cut below, it holds what it held: a first part when
  // it holds anything (a failure to reach the server keeps it).
  *resumable = have > 0;
  std::wstring headers;
  if (have > 0) {
    // If-Range: the rest only while the file is the one the first part came
    // from; else the server sends it whole.
    headers =
        L"Range: bytes=" + std::to_wstring(have) + L"-\r\nIf-Range: " + WideFromUtf8(*validator);
  }
  Response response(this);
  if (std::optional<std::string> error = Get(url, headers, &response)) {
    return error;
  }
  HINTERNET request = response.request;
  // A 206 is accepted only as the answer to a range request. A 206 when nothing was asked for
  // falls to the last branch.
  if (response.status == HTTP_STATUS_PARTIAL_CONTENT && have > 0) {
    // "bytes START-END/TOTAL": it must go on exactly where the file ends.
    const std::wstring range = QueryHeader(request, WINHTTP_QUERY_CONTENT_RANGE);
    // With have 1000 and total 4194304, the server must send "bytes 1000-4194303/4194304".
    const std::wstring expected = L"bytes " + std::to_wstring(have) + L"-" +
                                  std::to_wstring(total - 1) + L"/" + std::to_wstring(total);
    if (range != expected) {
      *resumable = false;
      return "The server sent another part of " + Utf8FromWide(url) + " than was asked for.";
    }
  } else if (response.status == HTTP_STATUS_OK) {
    // A 200 is the whole file: the file is cut to empty below. A missing Content-Length is
    // allowed, since the read loop checks the size anyway.
    have = 0;
    std::optional<uint64_t> length = QueryNumber(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (length && *length != total) {
      *resumable = false;
      return Utf8FromWide(url) + " is not the size that the update feed gives.";
    }
  } else {
    return "The server answered " + std::to_string(response.status) + " for " + Utf8FromWide(url) +
           ".";
  }
  // What identifies this file for a later range request.
  std::wstring etag = QueryHeader(request, WINHTTP_QUERY_ETAG);
  // A weak ETag ("W/" prefix) is not used for If-Range, so Last-Modified is tried instead. With
  // neither, the validator is empty and the next fetch starts from the beginning.
  if (etag.empty() || etag.rfind(L"W/", 0) == 0) {
    etag = QueryHeader(request, WINHTTP_QUERY_LAST_MODIFIED);
  }
  *validator = Utf8FromWide(etag);

  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(have);
  // Cuts the file where the body continues: to empty after a 200, or after the first `have` bytes
  // after a 206, which drops anything past them.
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    return "The download could not be written (error " + std::to_string(::GetLastError()) + ").";
  }
  // Called before any byte is written, so the caller can store the validator beside the file
  // before the transfer can be cut off.
  body_starts(*validator);
  progress(have);
  // From here what the file holds is the server's file, up to where it
  // stops; with a validator, a later fetch goes on from there.
  *resumable = !validator->empty();
  std::vector<char> piece(kPieceBytes);
  for (;;) {
    DWORD read = 0;
    if (!Sys().WinHttpReadData(request, piece.data(), kPieceBytes, &read)) {
      const DWORD error = ::GetLastError();
      return cancelled() ? std::string("Cancelled.")
                         : HttpError("Downloading " + Utf8FromWide(url), error);
    }
    if (read == 0) {
      break;
    }
    // Checked before writing, so the file never grows beyond `total`.
    if (have + read > total) {
      *resumable = false;
      return Utf8FromWide(url) + " is larger than the update feed says.";
    }
    DWORD written = 0;
    if (!::WriteFile(file, piece.data(), read, &written, nullptr) || written != read) {
      const DWORD error = ::GetLastError();
      return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
                 ? std::string("The disk is full; the update could not be downloaded.")
                 : "The download could not be written (error " + std::to_string(error) + ").";
    }
    have += read;
    progress(have);
  }
  // A zero-byte read before `total` means the server stopped early. `resumable` keeps its value,
  // so the bytes written can still be resumed.
  if (have != total) {
    return "The download of " + Utf8FromWide(url) + " ended early: the connection was dropped.";
  }
  return std::nullopt;
}
