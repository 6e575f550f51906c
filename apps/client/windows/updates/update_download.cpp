#include "update_download.h"

#include <shlobj.h>

#include <vector>

#include "files.h"
#include "native_handles.h"
#include "text.h"
#include "update_fetcher.h"
#include "update_policy.h"
#include "update_trust.h"

namespace {

constexpr wchar_t kSignatureSuffix[] = L".sig";

// The setup programs downloaded: OrvellSetup-<version>.exe, and while one
// is being fetched, its .part and the server's validator for it (.part.from).
// Beside them, the publication time of the newest feed taken.
constexpr wchar_t kDownloadPrefix[] = L"OrvellSetup-";
constexpr wchar_t kPartSuffix[] = L".part";
constexpr wchar_t kValidatorSuffix[] = L".from";
constexpr wchar_t kNewestFeedFile[] = L"feed-published.txt";
// How often a host that waits for another's download looks at it.
constexpr DWORD kOtherDownloadPollMs = 250;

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
        (keep.empty() || (name != keep && !StartsWith(name, keep + L".")))) {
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

std::optional<std::string> CheckSetupFile(HANDLE file,
                                          const std::wstring& path,
                                          const UpdateFeed& feed,
                                          const UpdateSettings& settings,
                                          UpdateTrust& trust) {
  if (std::optional<std::string> error = CheckAgainstFeed(file, feed)) {
    return error;
  }
  // The feed names the setup program of its version: one that installs
  // another would be offered again after every install.
  const std::optional<BundleVersion> version = ProgramFileVersion(path);
  if (!version || CompareBundleVersions(*version, feed.version) != 0) {
    return "The downloaded setup program is " +
           (version ? "version " + BundleVersionText(*version) : std::string("of no version")) +
           ", not " + BundleVersionText(feed.version) + " as the update feed says.";
  }
  return trust.SamePublisher(file, path, settings.program, feed.publisher);
}

CheckOutcome CheckAndDownload(const UpdateSettings& settings,
                              UpdateFetcher& fetcher,
                              UpdateTrust& trust,
                              const std::function<void(const UpdateState&)>& tell,
                              const std::function<bool()>& cancelled) {
  std::string document;
  std::string signature;
  if (std::optional<std::string> error = fetcher.CheckAddress(settings.feed_url)) {
    return Failed(*error);
  }
  std::optional<std::string> unreached =
      fetcher.FetchText(settings.feed_url, kMaxFeedBytes, &document);
  if (!unreached) {
    unreached =
        fetcher.FetchText(settings.feed_url + kSignatureSuffix, kMaxSignatureBytes, &signature);
  }
  if (unreached) {
    CheckOutcome outcome = Failed(*unreached);
    outcome.feed_unreached = true;
    return outcome;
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
  const int created = ::SHCreateDirectoryExW(nullptr, settings.folder.c_str(), nullptr);
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) {
    return Failed("The folder for updates could not be made (error " + std::to_string(created) +
                  ").");
  }
  // A feed past its time, or older than one taken before, is what a server
  // that keeps serving an old feed sends.
  if (settings.now >= feed.expires) {
    return Failed("The update feed expired at " + FeedTimeText(feed.expires) +
                  "; the server still serves an old feed, so no update is taken from it.");
  }
  const std::wstring newest_file = JoinPath(settings.folder, kNewestFeedFile);
  const std::optional<int64_t> newest = ParseFeedTime(ReadWholeFile(newest_file));
  if (newest && feed.published < *newest) {
    return Failed("The update feed was published at " + FeedTimeText(feed.published) +
                  ", before the feed of " + FeedTimeText(*newest) +
                  " that Orvell has already taken; the older feed was ignored.");
  }
  if (!newest || feed.published > *newest) {
    WriteWholeFile(newest_file, FeedTimeText(feed.published));
  }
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
  CheckOutcome ready;
  ready.state = downloading;
  ready.state.stage = UpdateStage::kReady;
  ready.state.received = feed.size;
  ready.ready_feed = feed;

  const std::wstring name = kDownloadPrefix + WideFromUtf8(downloading.version) + L".exe";
  // Other versions' files go; this version's (finished, or a part) stay.
  RemoveDownloads(settings.folder, name);
  const std::wstring setup = JoinPath(settings.folder, name);
  const std::wstring part = setup + kPartSuffix;
  const std::wstring validator_file = part + kValidatorSuffix;
  ready.ready_file = setup;

  // The finished file, downloaded by this host or another of this user's:
  // checked against this feed, and used again when it passes.
  auto check_finished = [&]() -> std::optional<std::string> {
    UniqueFile held(::CreateFileW(setup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) {
      return "The downloaded setup program could not be opened (error " +
             std::to_string(::GetLastError()) + ").";
    }
    std::optional<std::string> error = CheckSetupFile(held.get(), setup, feed, settings, trust);
    if (error) {
      held.reset();
      ::DeleteFileW(setup.c_str());
    }
    return error;
  };
  for (;;) {
    if (IsFile(setup)) {
      std::optional<std::string> error = check_finished();
      if (!error) {
        return ready;
      }
      if (IsFile(setup)) {
        return Failed(*error);  // not removed: something else holds it open
      }
    }
    // Only one host holds the part: another that finds it held waits for
    // that host's download, and then takes the finished file.
    UniqueFile out(::CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out && ::GetLastError() == ERROR_SHARING_VIOLATION) {
      WIN32_FILE_ATTRIBUTE_DATA held{};
      if (::GetFileAttributesExW(part.c_str(), GetFileExInfoStandard, &held)) {
        downloading.received =
            (static_cast<uint64_t>(held.nFileSizeHigh) << 32) | held.nFileSizeLow;
        tell(downloading);
      }
      if (cancelled()) {
        return Failed("Cancelled.");
      }
      ::Sleep(kOtherDownloadPollMs);
      continue;
    }
    if (!out) {
      return Failed("The update could not be saved (error " + std::to_string(::GetLastError()) +
                    ").");
    }
    LARGE_INTEGER have{};
    ::GetFileSizeEx(out.get(), &have);
    if (IsFile(setup)) {
      // Another host finished between the look above and the part's open.
      out.reset();
      if (have.QuadPart == 0) {
        ::DeleteFileW(part.c_str());
      }
      continue;
    }
    std::string validator = ReadWholeFile(validator_file);
    if (validator.size() > kMaxValidatorBytes ||
        validator.find_first_of("\r\n") != std::string::npos) {
      validator.clear();  // no validator: the download starts again from the beginning
    }
    bool resumable = false;
    std::optional<std::string> error = fetcher.FetchToFile(
        setup_url, feed.size, out.get(), static_cast<uint64_t>(have.QuadPart), &validator,
        [&](const std::string& from) {
          // Kept before the body comes, so that a download cut off by
          // anything (a kill, a sign-out) goes on from where it stopped.
          if (from.empty()) {
            ::DeleteFileW(validator_file.c_str());
          } else {
            WriteWholeFile(validator_file, from);
          }
        },
        [&](uint64_t received) {
          downloading.received = received;
          tell(downloading);
        },
        &resumable);
    if (error) {
      if (!resumable) {
        out.reset();
        ::DeleteFileW(part.c_str());
        ::DeleteFileW(validator_file.c_str());
      }
      return Failed(*error);  // a part kept is gone on from at the next check
    }
    out.reset();
    ::DeleteFileW(validator_file.c_str());
    if (!::MoveFileExW(part.c_str(), setup.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD moved = ::GetLastError();
      ::DeleteFileW(part.c_str());
      return Failed("The update could not be saved (error " + std::to_string(moved) + ").");
    }
    if (std::optional<std::string> changed = check_finished()) {
      return Failed(*changed);
    }
    return ready;
  }
}
