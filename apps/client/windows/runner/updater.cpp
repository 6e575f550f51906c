/*
 * Checks a signed update feed, downloads and verifies the setup program it names, runs it, and
 * reads the outcome afterwards. The Updater lives on the window's thread and holds the visible
 * state; Check starts a detached Work thread that shares nothing with it but a Shared block. Work
 * stores its latest state in Shared under the mutex and posts the window's message; the window
 * then calls OnWorkerNews, which takes that state only while checking or downloading. Install and
 * ReadInstallResult exchange a note file and a result file with the setup program through the
 * updates folder.
 */
#include "updater.h"

#include <shlobj.h>

#include <thread>
#include <vector>

#include "files.h"
#include "host_contract.h"
#include "native_handles.h"
#include "paths.h"
#include "text.h"
#include "update_fetch.h"
#include "update_keys.h"
#include "update_system.h"
#include "update_trust.h"

namespace {

// Both policy values are read from this key under HKEY_LOCAL_MACHINE and under HKEY_CURRENT_USER;
// ApplyUpdatePolicy prefers the machine's.
constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Orvell";
constexpr wchar_t kPolicyCheckValue[] = L"UpdateCheck";
constexpr wchar_t kPolicyFeedValue[] = L"UpdateFeed";
constexpr wchar_t kUpdatesFolderName[] = L"updates";
constexpr wchar_t kSignatureSuffix[] = L".sig";

// The setup programs downloaded: OrvellSetup-<version>.exe, and while one
// is being fetched, its .part and the server's validator for it (.part.from).
constexpr wchar_t kDownloadPrefix[] = L"OrvellSetup-";
constexpr wchar_t kPartSuffix[] = L".part";
constexpr wchar_t kValidatorSuffix[] = L".from";
// An install in progress: what it replaces with what, and where the setup
// program writes its exit code.
constexpr wchar_t kInstallNoteFile[] = L"install.ini";
constexpr wchar_t kSetupResultFile[] = L"setup-result.txt";

// While downloading, the window hears of progress at most this often.
constexpr DWORD kProgressIntervalMs = 250;
// The piece size for hashing a downloaded file in CheckAgainstFeed.
constexpr DWORD kReadPieceBytes = 64 * 1024;

// The DWORD policy `name`; nothing when the key or value is missing or is not a REG_DWORD.
std::optional<DWORD> ReadPolicyNumber(HKEY root, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (::RegGetValueW(root, kPolicyKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::wstring> ReadPolicyText(HKEY root, const wchar_t* name) {
  DWORD size = 0;
  // The first call asks only for the size in bytes, terminator included; anything under one wide
  // character holds no text.
  if (::RegGetValueW(root, kPolicyKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  // RegGetValueW writes a terminated string within `size`; the resize below drops that terminator
  // and anything after an earlier zero.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, kPolicyKey, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(::wcsnlen(value.c_str(), value.size()));
  return value;
}

// The user's local application data folder, empty on failure; CoTaskMemFree is called either way,
// as it accepts a null pointer.
std::wstring LocalAppDataFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path))) {
    folder = path;
  }
  ::CoTaskMemFree(path);
  return folder;
}

bool StartsWith(const std::wstring& text, const std::wstring& start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

// Removes the downloaded setup programs in `folder` whose name does not
// begin with `keep` (nothing is kept when it is empty).
void RemoveDownloads(const std::wstring& folder, const std::wstring& keep) {
  WIN32_FIND_DATAW found{};
  HANDLE search =
      ::FindFirstFileW(JoinPath(folder, std::wstring(kDownloadPrefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    const std::wstring name = found.cFileName;
    // A name is kept only when it continues `keep` with a dot: with keep 'X.exe', 'X.exe.part' and
    // 'X.exe.part.from' stay. Directories are never deleted.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (keep.empty() || !StartsWith(name, keep + L"."))) {
      ::DeleteFileW(JoinPath(folder, name).c_str());
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Null when the file open on `file` is the setup program that `feed` names:
// its size and SHA-256.
std::optional<std::string> CheckAgainstFeed(HANDLE file, const UpdateFeed& feed) {
  LARGE_INTEGER size{};
  // The size is compared first, so a file of the wrong length fails without being read.
  if (!::GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) != feed.size) {
    return std::string("The downloaded setup program is not the size that the update feed gives.");
  }
  LARGE_INTEGER start{};
  // After a download the file pointer sits at the end; the hash must start at byte 0.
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
  // A hasher that cannot finish counts as a mismatch.
  if (!digest || *digest != feed.sha256) {
    return std::string("The downloaded setup program's SHA-256 differs from the update feed's.");
  }
  return std::nullopt;
}

// The value of `key=` on a line of `text`.
std::string NoteValue(const std::string& text, const std::string& key) {
  // Scans line by line, dropping a trailing CR; the first line that starts with `key=` wins, and a
  // missing key gives an empty string. For 'from=1.0\r\nto=1.1\r\n' and key 'to' the result is
  // '1.1'.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.compare(0, key.size() + 1, key + "=") == 0) {
      return line.substr(key.size() + 1);
    }
    at = end + 1;
  }
  return std::string();
}

}  // namespace

const char* UpdateStageName(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::kOff:
      return "off";
    case UpdateStage::kIdle:
      return "idle";
    case UpdateStage::kChecking:
      return "checking";
    case UpdateStage::kDownloading:
      return "downloading";
    case UpdateStage::kReady:
      return "ready";
    case UpdateStage::kInstalling:
      return "installing";
    case UpdateStage::kUpdated:
      return "updated";
    case UpdateStage::kFailed:
      return "failed";
  }
  // Reached only for a value that is none of the listed stages.
  return "off";
}

void ApplyUpdatePolicy(const UpdatePolicy& policy,
                       const std::wstring& built_in_feed,
                       bool have_keys,
                       UpdateSettings* settings) {
  settings->feed_url.clear();
  // For each of the two values, the machine's policy overrides the user's whenever it is present.
  const std::optional<DWORD> check =
      policy.machine_check ? policy.machine_check : policy.user_check;
  const std::optional<std::wstring>& feed =
      policy.machine_feed ? policy.machine_feed : policy.user_feed;
  // A check value of 0 switches updates off even when a feed is set; missing keys come next; then
  // a non-empty policy feed, then the built-in one. A nonzero check value does not switch anything
  // on by itself.
  if (check && *check == 0) {
    settings->off_reason = "Updates are switched off by policy.";
  } else if (!have_keys) {
    settings->off_reason = "This build of Orvell has no update keys, so updates are off.";
  } else if (feed && !feed->empty()) {
    settings->feed_url = *feed;
  } else if (!built_in_feed.empty()) {
    settings->feed_url = built_in_feed;
  } else {
    settings->off_reason = "This build of Orvell names no update feed, so updates are off.";
  }
}

UpdateSettings ReadUpdateSettings() {
  UpdateSettings settings;
  settings.keys_pem = kUpdatePublicKeys;
  // Whether the build has keys; they are read (and checked) at a check, off
  // the window's thread: the build has checked that the file holds keys.
  const bool have_keys = settings.keys_pem.find("-----BEGIN PUBLIC KEY-----") != std::string::npos;
  UpdatePolicy policy;
  policy.machine_check = ReadPolicyNumber(HKEY_LOCAL_MACHINE, kPolicyCheckValue);
  policy.user_check = ReadPolicyNumber(HKEY_CURRENT_USER, kPolicyCheckValue);
  policy.machine_feed = ReadPolicyText(HKEY_LOCAL_MACHINE, kPolicyFeedValue);
  policy.user_feed = ReadPolicyText(HKEY_CURRENT_USER, kPolicyFeedValue);
  ApplyUpdatePolicy(policy, kUpdateFeedAddress, have_keys, &settings);
  const std::wstring local = LocalAppDataFolder();
  // Without a local data folder nothing can be stored, so a feed already chosen is dropped and
  // updates are off.
  if (!local.empty()) {
    settings.folder = JoinPath(JoinPath(local, kSettingsFolderName), kUpdatesFolderName);
  } else if (!settings.feed_url.empty()) {
    settings.feed_url.clear();
    settings.off_reason = "The local application data folder is unknown, so updates are off.";
  }
  settings.program = ExecutablePath();
  // A program file without a readable version block counts as 0.0.0+0, so every feed version above
  // that is newer.
  settings.running = ProgramFileVersion(settings.program).value_or(BundleVersion{});
  return settings;
}

// Codes 0 to 3 get their own sentences; any other code is quoted as it is.
std::string SetupResultText(DWORD code) {
  switch (code) {
    case 0:
      return "The setup program installed the update.";
    case 1:
      return "The setup program was cancelled (code 1); nothing was changed.";
    case 2:
      return "The setup program stopped before it changed anything (code 2); Orvell stays as "
             "it was.";
    case 3:
      return "The setup program stopped part way (code 3); run Orvell's setup program again.";
  }
  return "The setup program ended with code " + std::to_string(code) + ".";
}

// The state that the window's thread and the worker threads share. Each detached thread holds its
// own shared_ptr, so the block outlives the Updater until the thread ends.
struct Updater::Shared {
  HWND window = nullptr;
  UINT message = 0;
  // Set by Cancel; Tell drops news once it is set, and HttpFetcher reads it between the pieces of
  // a transfer.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  std::mutex mutex;
  // The worker's latest state that the window has not taken yet.
  std::optional<UpdateState> news;
  // With a ready state: the checked file and what the feed says of it.
  std::wstring ready_file;
  UpdateFeed ready_feed;
  // The exit code of a setup program that ended while this host runs.
  std::optional<DWORD> setup_exit;
  // GetTickCount at the last post, for spacing progress posts.
  DWORD last_post = 0;

  // The post only wakes the window; the state itself travels through `news`.
  void Post() { ::PostMessageW(window, message, 0, 0); }

  // Hands `state` to the window; progress no more often than
  // kProgressIntervalMs (the latest always wins).
  void Tell(UpdateState state, bool progress = false) {
    if (cancelled->load()) {
      return;
    }
    const DWORD now = ::GetTickCount();
    {
      std::lock_guard<std::mutex> lock(mutex);
      news = std::move(state);
      // The state is stored even when the post is skipped, so the next post carries the newest
      // progress. Unsigned subtraction stays right across GetTickCount's wrap.
      if (progress && now - last_post < kProgressIntervalMs) {
        return;
      }
      last_post = now;
    }
    Post();
  }
};

Updater::Updater(std::function<UpdateSettings()> read_settings,
                 HWND window,
                 UINT message,
                 std::function<void(const UpdateState&)> on_change)
    : read_settings_(std::move(read_settings)),
      settings_(read_settings_()),
      on_change_(std::move(on_change)),
      shared_(std::make_shared<Shared>()) {
  shared_->window = window;
  shared_->message = message;
  // An empty feed address means off, with the reason that ApplyUpdatePolicy or ReadUpdateSettings
  // left.
  if (settings_.feed_url.empty()) {
    state_.stage = UpdateStage::kOff;
    state_.error = settings_.off_reason;
  } else {
    state_.stage = UpdateStage::kIdle;
  }
}

Updater::~Updater() {
  Cancel();
}

// Only raises the flag: a running worker stops at its next transfer piece or Tell, and no thread
// is joined.
void Updater::Cancel() {
  shared_->cancelled->store(true);
}

void Updater::SetState(UpdateState state) {
  state_ = std::move(state);
  if (on_change_) {
    on_change_(state_);
  }
}

void Updater::Check() {
  // A check starts only from a resting stage; while checking, downloading, ready or installing, a
  // call does nothing.
  switch (state_.stage) {
    case UpdateStage::kOff:
    case UpdateStage::kIdle:
    case UpdateStage::kUpdated:
    case UpdateStage::kFailed:
      break;
    default:
      return;
  }
  // Settings are read again at each check, so a policy change takes effect without a restart.
  settings_ = read_settings_();
  if (settings_.feed_url.empty()) {
    UpdateState off;
    off.stage = UpdateStage::kOff;
    off.error = settings_.off_reason;
    // An unchanged off state is not reported again, so on_change_ is not called for nothing.
    if (state_.stage != UpdateStage::kOff || state_.error != off.error) {
      SetState(off);
    }
    return;
  }
  UpdateState checking;
  checking.stage = UpdateStage::kChecking;
  SetState(checking);
  // The worker gets copies of shared_ and settings_ and touches no member of this Updater.
  std::thread(&Updater::Work, shared_, settings_).detach();
}

void Updater::OnWorkerNews() {
  std::optional<UpdateState> news;
  std::optional<DWORD> setup_exit;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    news.swap(shared_->news);
    setup_exit.swap(shared_->setup_exit);
    // The ready file and feed are copied under the same lock as the news, so they always belong to
    // the state taken.
    if (news && news->stage == UpdateStage::kReady) {
      ready_file_ = shared_->ready_file;
      ready_feed_ = shared_->ready_feed;
    }
  }
  // News is dropped unless a check is in progress, so a state set meanwhile on this thread is not
  // overwritten by a late worker.
  if (news &&
      (state_.stage == UpdateStage::kChecking || state_.stage == UpdateStage::kDownloading)) {
    SetState(std::move(*news));
  }
  // setup_exit arrives only through WatchSetup, which Install starts only when asked to restart.
  if (setup_exit && state_.stage == UpdateStage::kInstalling) {
    // The setup program ended and this host still runs: it did not replace
    // this host, whatever it says.
    ::DeleteFileW(JoinPath(settings_.folder, kInstallNoteFile).c_str());
    ::DeleteFileW(JoinPath(settings_.folder, kSetupResultFile).c_str());
    UpdateState failed;
    failed.stage = UpdateStage::kFailed;
    failed.error = *setup_exit == 0
                       ? std::string("The setup program ended without replacing this Orvell.")
                       : "The update was not installed. " + SetupResultText(*setup_exit);
    SetState(failed);
  }
}

// static
void Updater::Work(std::shared_ptr<Shared> shared, UpdateSettings settings) {
  // fail reports through Tell, so once Cancel has run no failure reaches the window.
  auto fail = [&](std::string error) {
    UpdateState failed;
    failed.stage = UpdateStage::kFailed;
    failed.error = std::move(error);
    shared->Tell(failed);
  };
  if (!Sys().complete) {
    return fail("Windows' network or crypto libraries are missing, so updates cannot run.");
  }
  HttpFetcher fetcher(shared->cancelled);
  std::string document;
  std::string signature;
  // The feed and then its signature, at the feed address plus '.sig', are fetched, each within its
  // own size limit, before anything in them is trusted.
  if (std::optional<std::string> error =
          fetcher.FetchText(settings.feed_url, kMaxFeedBytes, &document)) {
    return fail(*error);
  }
  if (std::optional<std::string> error =
          fetcher.FetchText(settings.feed_url + kSignatureSuffix, kMaxSignatureBytes, &signature)) {
    return fail(*error);
  }
  // The keys are parsed here, off the window's thread; a parse that fails is refused like a bad
  // signature.
  std::optional<UpdateKeys> keys = UpdateKeys::FromPem(settings.keys_pem);
  if (!keys || !keys->Verify(document, std::vector<uint8_t>(signature.begin(), signature.end()))) {
    return fail(
        "The update feed's signature does not check against Orvell's keys; the feed "
        "was ignored.");
  }
  std::variant<UpdateFeed, std::string> parsed = ParseUpdateFeed(document);
  if (std::string* error = std::get_if<std::string>(&parsed)) {
    return fail(*error);
  }
  const UpdateFeed& feed = std::get<UpdateFeed>(parsed);
  // No newer version: all downloaded setup programs are removed and the stage returns to idle.
  if (CompareBundleVersions(feed.version, settings.running) <= 0) {
    RemoveDownloads(settings.folder, std::wstring());
    UpdateState idle;
    idle.stage = UpdateStage::kIdle;
    return shared->Tell(idle);
  }
  const std::wstring setup_url = WideFromUtf8(feed.url);
  if (std::optional<std::string> error = CheckFetchAddress(setup_url)) {
    return fail(*error);
  }
  // The running program must be signed itself, because CheckSamePublisher compares the download's
  // signer with it.
  if (!CarriesValidSignature(settings.program)) {
    return fail(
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

  // Creates every missing level of the folder; a folder that is already there is fine.
  const int created = ::SHCreateDirectoryExW(nullptr, settings.folder.c_str(), nullptr);
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) {
    return fail("The folder for updates could not be made (error " + std::to_string(created) +
                ").");
  }
  const std::wstring name = kDownloadPrefix + WideFromUtf8(downloading.version) + L".exe";
  // Setup programs of other versions go, while a partial download of this version stays to be
  // resumed.
  RemoveDownloads(settings.folder, name);
  const std::wstring setup = JoinPath(settings.folder, name);
  const std::wstring part = setup + kPartSuffix;
  const std::wstring validator_file = part + kValidatorSuffix;
  std::optional<std::string> error;
  {
    // OPEN_ALWAYS keeps the bytes of an earlier attempt, whose count is passed as `have`; sharing
    // nothing keeps other programs off the file while it is written and checked.
    UniqueFile out(::CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
      return fail("The update could not be saved (error " + std::to_string(::GetLastError()) +
                  ").");
    }
    LARGE_INTEGER have{};
    ::GetFileSizeEx(out.get(), &have);
    // The validator saved beside the part, empty when there is none, lets FetchToFile tell whether
    // the server still serves the same file.
    std::string validator = ReadWholeFile(validator_file);
    bool resumable = false;
    error = fetcher.FetchToFile(
        setup_url, feed.size, out.get(), static_cast<uint64_t>(have.QuadPart), &validator,
        [&](uint64_t received) {
          downloading.received = received;
          shared->Tell(downloading, true);
        },
        &resumable);
    // On a resumable failure the part and its validator stay for the next check; any other failure
    // deletes both below.
    if (error && resumable) {
      WriteWholeFile(validator_file, validator);
      return fail(*error);  // the next check goes on from here
    }
    // Only after a whole download are the size and SHA-256 checked against the signed feed, then
    // the signer against the running program's.
    if (!error) {
      error = CheckAgainstFeed(out.get(), feed);
    }
    if (!error) {
      error = CheckSamePublisher(out.get(), part, settings.program);
    }
  }
  // The file's handle was closed at the end of the block, so deleting or renaming it can succeed.
  if (error) {
    ::DeleteFileW(part.c_str());
    ::DeleteFileW(validator_file.c_str());
    return fail(*error);
  }
  ::DeleteFileW(validator_file.c_str());
  // Only a checked file gets the final .exe name; with write-through the move is flushed to disk
  // before the call returns.
  if (!::MoveFileExW(part.c_str(), setup.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileW(part.c_str());
    return fail("The update could not be saved (error " + std::to_string(::GetLastError()) + ").");
  }
  // ready keeps the version and notes from downloading; received is set to the whole size, since
  // the last progress post may have been skipped.
  UpdateState ready = downloading;
  ready.stage = UpdateStage::kReady;
  ready.received = feed.size;
  {
    // The file and feed are stored before Tell, so OnWorkerNews finds them once it sees the ready
    // state.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->ready_file = setup;
    shared->ready_feed = feed;
  }
  shared->Tell(ready);
}

// static
void Updater::WatchSetup(std::shared_ptr<Shared> shared, HANDLE process) {
  // Owns the process handle and waits with no timeout; a failed GetExitCodeProcess is reported as
  // 0xFFFFFFFF.
  UniqueHandle owned(process);
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) {
    code = static_cast<DWORD>(-1);
  }
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->setup_exit = code;
  }
  shared->Post();
}

std::optional<std::string> Updater::Install(bool restart) {
  if (state_.stage != UpdateStage::kReady) {
    return std::string("No update is ready to install.");
  }
  // ready copies the state before any SetState below replaces it.
  UpdateState ready = state_;
  auto fail = [&](std::string error) {
    UpdateState failed;
    failed.stage = UpdateStage::kFailed;
    failed.error = error;
    SetState(failed);
    return error;
  };
  if (!Sys().complete) {
    return fail("Windows' network or crypto libraries are missing, so updates cannot run.");
  }
  // Nobody may write to, rename or delete the file from its check until the
  // setup program runs from it (then Windows holds its image).
  UniqueFile file(::CreateFileW(ready_file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return fail("The downloaded setup program could not be opened (error " +
                std::to_string(::GetLastError()) + ").");
  }
  // The file is checked again through the handle that locks it, so what runs is exactly what was
  // checked now.
  std::optional<std::string> changed = CheckAgainstFeed(file.get(), ready_feed_);
  if (!changed) {
    changed = CheckSamePublisher(file.get(), ready_file_, settings_.program);
  }
  if (changed) {
    // The handle is closed first: while it is open and shares only reading, the delete would fail.
    file = UniqueFile();
    ::DeleteFileW(ready_file_.c_str());
    return fail(*changed + " It was removed.");
  }
  const std::wstring note = JoinPath(settings_.folder, kInstallNoteFile);
  const std::wstring result = JoinPath(settings_.folder, kSetupResultFile);
  ::DeleteFileW(result.c_str());
  // An old result was removed first, so a result file found later comes from this run. The note
  // records the from and to versions for ReadInstallResult.
  if (!WriteWholeFile(note, "from=" + BundleVersionText(settings_.running) +
                                "\r\nto=" + ready.version + "\r\n")) {
    return fail("The update could not be started: its note could not be written.");
  }
  // The setup program runs silently and is told, in quotes, where to write its exit code.
  std::wstring command = L"\"" + ready_file_ + L"\" /S /UpdateResult=\"" + result + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(ready_file_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        settings_.folder.c_str(), &startup, &started)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(note.c_str());
    return fail("The setup program could not be started (error " + std::to_string(error) + ").");
  }
  ::CloseHandle(started.hThread);
  ready.stage = UpdateStage::kInstalling;
  SetState(ready);
  // The thread handle was closed unused; the process handle is kept only with a restart, for
  // WatchSetup, and closed otherwise.
  if (restart) {
    std::thread(&Updater::WatchSetup, shared_, started.hProcess).detach();
  } else {
    ::CloseHandle(started.hProcess);
  }
  return std::nullopt;
}

// True when there is nothing to report or the outcome was read; false when the note exists but no
// result has been written yet, which leaves both files in place for a later call.
bool Updater::ReadInstallResult() {
  const std::wstring note_file = JoinPath(settings_.folder, kInstallNoteFile);
  // Without an updates folder no note can exist.
  const std::string note = settings_.folder.empty() ? std::string() : ReadWholeFile(note_file);
  if (note.empty()) {
    return true;
  }
  const std::wstring result_file = JoinPath(settings_.folder, kSetupResultFile);
  const std::string result = ReadWholeFile(result_file);
  if (result.empty()) {
    return false;
  }
  ::DeleteFileW(note_file.c_str());
  ::DeleteFileW(result_file.c_str());
  const std::string from = NoteValue(note, "from");
  const std::string to = NoteValue(note, "to");
  char* end = nullptr;
  // Leading decimal digits are parsed; text that starts with none gives the no-exit-code failure.
  const unsigned long code = std::strtoul(result.c_str(), &end, 10);
  UpdateState state;
  if (end == result.c_str()) {
    state.stage = UpdateStage::kFailed;
    state.error = "The setup program reported no exit code.";
  } else if (code == 0 && to == BundleVersionText(settings_.running)) {
    state.stage = UpdateStage::kUpdated;
    state.version = to;
    state.previous_version = from;
    RemoveDownloads(settings_.folder, std::wstring());
  } else if (code == 0) {
    state.stage = UpdateStage::kFailed;
    state.error = "The setup program reported success, but Orvell " +
                  BundleVersionText(settings_.running) + " is running, not " + to + ".";
  } else {
    state.stage = UpdateStage::kFailed;
    state.error =
        "The update to " + to + " was not installed. " + SetupResultText(static_cast<DWORD>(code));
  }
  // With updates off nothing is shown, though the note and result are already deleted.
  if (state_.stage != UpdateStage::kOff) {
    SetState(state);
  }
  return true;
}

// Removes the note, so a later ReadInstallResult finds nothing and returns true without a report.
void Updater::GiveUpInstallResult() {
  ::DeleteFileW(JoinPath(settings_.folder, kInstallNoteFile).c_str());
  if (state_.stage != UpdateStage::kOff) {
    UpdateState failed;
    failed.stage = UpdateStage::kFailed;
    failed.error = "The setup program did not report how the update went.";
    SetState(failed);
  }
}
