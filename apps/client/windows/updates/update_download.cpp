#include "update_download.h"

#include <shlobj.h>

#include <vector>

#include "files.h"
#include "native_handles.h"
#include "text.h"
#include "update_fetcher.h"
#include "update_trust.h"

namespace {

constexpr wchar_t kSignatureSuffix[] = L".sig";

// The setup programs downloaded: OrvellSetup-<version>.exe, and while one
// is being fetched, its .part and the server's validator for it (.part.from).
constexpr wchar_t kDownloadPrefix[] = L"OrvellSetup-";
constexpr wchar_t kPartSuffix[] = L".part";
constexpr wchar_t kValidatorSuffix[] = L".from";

constexpr DWORD kReadPieceBytes = 64 * 1024;
// A server's validator (an ETag or a date) is short; what the file holds
// goes into a request header, so it is taken only when it is one line of at
// most this many characters.
constexpr size_t kMaxValidatorBytes = 256;

bool StartsWith(const std::wstring& text, const std::wstring& start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

CheckOutcome Failed(std::string error) {
  CheckOutcome outcome;
  outcome.state.stage = UpdateStage::kFailed;
  outcome.state.error = std::move(error);
  return outcome;
}

}  // namespace

void RemoveDownloads(const std::wstring& folder, const std::wstring& keep) {
  WIN32_FIND_DATAW found{};
  UniqueFind search(
      ::FindFirstFileW(JoinPath(folder, std::wstring(kDownloadPrefix) + L"*").c_str(), &found));
  if (!search) {
    return;
  }
  do {
    const std::wstring name = found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (keep.empty() || !StartsWith(name, keep + L"."))) {
      ::DeleteFileW(JoinPath(folder, name).c_str());
    }
  } while (::FindNextFileW(search.get(), &found));
}

std::optional<std::string> CheckAgainstFeed(HANDLE file, const UpdateFeed& feed) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) != feed.size) {
    return std::string("The downloaded setup program is not the size that the update feed gives.");
  }
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    return std::string("The downloaded setup program could not be read.");
  }
  Sha256Hasher hasher;
  std::vector<uint8_t> piece(kReadPieceBytes);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, piece.data(), kReadPieceBytes, &read, nullptr)) {
      return std::string("The downloaded setup program could not be read.");
    }
    if (read == 0) {
      break;
    }
    hasher.Add(piece.data(), read);
  }
  std::optional<Sha256Digest> digest = hasher.Finish();
  if (!digest || *digest != feed.sha256) {
    return std::string("The downloaded setup program's SHA-256 differs from the update feed's.");
  }
  return std::nullopt;
}

CheckOutcome CheckAndDownload(const UpdateSettings& settings,
                              UpdateFetcher& fetcher,
                              UpdateTrust& trust,
                              const std::function<void(const UpdateState&)>& tell) {
  std::string document;
  std::string signature;
  if (std::optional<std::string> error = fetcher.CheckAddress(settings.feed_url)) {
    return Failed(*error);
  }
  if (std::optional<std::string> error =
          fetcher.FetchText(settings.feed_url, kMaxFeedBytes, &document)) {
    return Failed(*error);
  }
  if (std::optional<std::string> error =
          fetcher.FetchText(settings.feed_url + kSignatureSuffix, kMaxSignatureBytes, &signature)) {
    return Failed(*error);
  }
  if (!trust.FeedSigned(settings.keys_pem, document, signature)) {
    return Failed(
        "The update feed's signature does not check against Orvell's keys; the feed "
        "was ignored.");
  }
  std::variant<UpdateFeed, std::string> parsed = ParseUpdateFeed(document);
  if (std::string* error = std::get_if<std::string>(&parsed)) {
    return Failed(*error);
  }
  const UpdateFeed& feed = std::get<UpdateFeed>(parsed);
  if (CompareBundleVersions(feed.version, settings.running) <= 0) {
    RemoveDownloads(settings.folder, std::wstring());
    CheckOutcome idle;
    idle.state.stage = UpdateStage::kIdle;
    return idle;
  }
  const std::wstring setup_url = WideFromUtf8(feed.url);
  if (std::optional<std::string> error = fetcher.CheckAddress(setup_url)) {
    return Failed(*error);
  }
  if (!trust.ProgramSigned(settings.program)) {
    return Failed(
        "This copy of Orvell carries no valid signature, so no update can be checked "
        "against it.");
  }

  UpdateState downloading;
  downloading.stage = UpdateStage::kDownloading;
  downloading.version = BundleVersionText(feed.version);
  downloading.has_notes = true;
  downloading.notes_zh = feed.notes_zh;
  downloading.notes_en = feed.notes_en;
  downloading.total = feed.size;

  const int created = ::SHCreateDirectoryExW(nullptr, settings.folder.c_str(), nullptr);
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) {
    return Failed("The folder for updates could not be made (error " + std::to_string(created) +
                  ").");
  }
  const std::wstring name = kDownloadPrefix + WideFromUtf8(downloading.version) + L".exe";
  RemoveDownloads(settings.folder, name);
  const std::wstring setup = JoinPath(settings.folder, name);
  const std::wstring part = setup + kPartSuffix;
  const std::wstring validator_file = part + kValidatorSuffix;
  std::optional<std::string> error;
  {
    UniqueFile out(::CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
      return Failed("The update could not be saved (error " + std::to_string(::GetLastError()) +
                    ").");
    }
    LARGE_INTEGER have{};
    ::GetFileSizeEx(out.get(), &have);
    std::string validator = ReadWholeFile(validator_file);
    if (validator.size() > kMaxValidatorBytes ||
        validator.find_first_of("\r\n") != std::string::npos) {
      validator.clear();  // no validator: the download starts again from the beginning
    }
    bool resumable = false;
    error = fetcher.FetchToFile(
        setup_url, feed.size, out.get(), static_cast<uint64_t>(have.QuadPart), &validator,
        [&](uint64_t received) {
          downloading.received = received;
          tell(downloading);
        },
        &resumable);
    if (error && resumable) {
      WriteWholeFile(validator_file, validator);
      return Failed(*error);  // the next check goes on from here
    }
    if (!error) {
      error = CheckAgainstFeed(out.get(), feed);
    }
    if (!error) {
      error = trust.SamePublisher(out.get(), part, settings.program);
    }
  }
  if (error) {
    ::DeleteFileW(part.c_str());
    ::DeleteFileW(validator_file.c_str());
    return Failed(*error);
  }
  ::DeleteFileW(validator_file.c_str());
  if (!::MoveFileExW(part.c_str(), setup.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileW(part.c_str());
    return Failed("The update could not be saved (error " + std::to_string(::GetLastError()) +
                  ").");
  }
  CheckOutcome ready;
  ready.state = downloading;
  ready.state.stage = UpdateStage::kReady;
  ready.state.received = feed.size;
  ready.ready_file = setup;
  ready.ready_feed = feed;
  return ready;
}
