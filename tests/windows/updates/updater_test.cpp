// The updater in this process, against a scripted fetcher and trust: which
// events each stage takes, and whole sequences of checks, downloads and
// installs, each in milliseconds.

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "native_handles.h"
#include "temp_dir.h"
#include "text.h"
#include "update_fetch.h"
#include "update_fetcher.h"
#include "update_signature.h"
#include "update_state.h"
#include "update_trust.h"
#include "updater.h"

// Stages in failures by name.
void PrintTo(UpdateStage stage, std::ostream* out) {
  *out << UpdateStageName(stage);
}

namespace {

// Which events each stage takes, and where they lead; "-" where the event
// is refused.
TEST(UpdateStateTest, EachStageTakesItsEventsOnly) {
  using S = UpdateStage;
  using E = UpdateEvent;
  const std::vector<S> stages{S::kOff,   S::kIdle,       S::kChecking, S::kDownloading,
                              S::kReady, S::kInstalling, S::kUpdated,  S::kFailed};
  // One row per event, one column per stage in the order above.
  const struct {
    E event;
    const char* next[8];
  } table[] = {
      {E::kCheck, {"checking", "checking", "-", "-", "checking", "-", "checking", "checking"}},
      {E::kTurnedOff, {"off", "off", "-", "-", "off", "-", "off", "off"}},
      {E::kDownloading, {"-", "-", "downloading", "downloading", "-", "-", "-", "-"}},
      {E::kNothingNewer, {"-", "-", "idle", "idle", "-", "-", "-", "-"}},
      {E::kDownloaded, {"-", "-", "ready", "ready", "-", "-", "-", "-"}},
      {E::kWorkerFailed, {"-", "-", "failed", "failed", "-", "-", "-", "-"}},
      {E::kSetupStarted, {"-", "-", "-", "-", "installing", "-", "-", "-"}},
      {E::kInstallFailed, {"-", "-", "-", "-", "failed", "failed", "-", "-"}},
      {E::kSetupEnded, {"-", "-", "-", "-", "-", "failed", "-", "-"}},
      {E::kLastInstallUpdated,
       {"-", "updated", "updated", "updated", "updated", "updated", "updated", "updated"}},
      {E::kLastInstallFailed,
       {"-", "failed", "failed", "failed", "failed", "failed", "failed", "failed"}},
  };
  for (const auto& row : table) {
    for (size_t i = 0; i < stages.size(); ++i) {
      const std::optional<S> next = NextUpdateStage(stages[i], row.event);
      EXPECT_EQ(next ? UpdateStageName(*next) : "-", std::string(row.next[i]))
          << "event " << static_cast<int>(row.event) << " in " << UpdateStageName(stages[i]);
    }
  }
}

// The clock of the tests: 2026-12-17T10:00:00Z, half an hour after the
// feed was published.
constexpr int64_t kNow = 1797501600;

constexpr char kFeedUrl[] = "https://updates.example.org/stable.json";
constexpr char kSetupUrl[] = "https://updates.example.org/OrvellSetup-0.2.0+7-x64.exe";

std::string Hex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// What the scripted server holds and how it answers.
struct Script {
  std::map<std::string, std::string> texts;  // by address
  std::string setup;                         // the setup program's bytes
  // Serves only this many bytes of the setup program, then drops the
  // connection (0: all of it).
  size_t drop_after = 0;
  std::string validator = "\"v1\"";
  // FetchText waits for Cancel (up to a minute).
  bool hang = false;
  // When set: FetchToFile sets `download_started` once the body starts and
  // waits for `go_on` (up to ten seconds) before it writes any of it.
  HANDLE download_started = nullptr;
  HANDLE go_on = nullptr;
  // Looked for as each body starts: the download's validator file.
  std::wstring validator_file;
};

// What the fetcher was asked.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<uint64_t> resumed_from;
  std::vector<std::string> validators;
  // Whether `validator_file` was there as each body started.
  std::vector<bool> validator_kept_before_body;
  bool cancelled = false;
  bool hang_timed_out = false;
};

class ScriptedFetcher : public UpdateFetcher {
 public:
  ScriptedFetcher(Script* script, Seen* seen)
      : script_(script), seen_(seen), cancel_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  std::optional<std::string> CheckAddress(const std::wstring& url) override {
    return url.rfind(L"https://", 0) == 0 ? std::nullopt : std::optional<std::string>("not https");
  }

  std::optional<std::string> FetchText(const std::wstring& url,
                                       uint64_t limit,
                                       std::string* body) override {
    Note(Utf8FromWide(url));
    if (script_->hang) {
      const bool timed_out = ::WaitForSingleObject(cancel_.get(), 60000) == WAIT_TIMEOUT;
      std::lock_guard<std::mutex> lock(seen_->mutex);
      seen_->hang_timed_out = timed_out;
      return std::string("Cancelled.");
    }
    auto found = script_->texts.find(Utf8FromWide(url));
    if (found == script_->texts.end()) {
      return std::string("The server answered 404.");
    }
    if (found->second.size() > limit) {
      return std::string("too large");
    }
    *body = found->second;
    return std::nullopt;
  }

  std::optional<std::string> FetchToFile(const std::wstring& url,
                                         uint64_t total,
                                         HANDLE file,
                                         uint64_t have,
                                         std::string* validator,
                                         const std::function<void(const std::string&)>& body_starts,
                                         const std::function<void(uint64_t)>& progress,
                                         bool* resumable) override {
    Note(Utf8FromWide(url));
    {
      std::lock_guard<std::mutex> lock(seen_->mutex);
      seen_->resumed_from.push_back(*validator == script_->validator ? have : 0);
      seen_->validators.push_back(*validator);
    }
    if (*validator != script_->validator) {
      have = 0;
    }
    *validator = script_->validator;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(have);
    ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file);
    body_starts(*validator);
    {
      std::lock_guard<std::mutex> lock(seen_->mutex);
      seen_->validator_kept_before_body.push_back(IsFile(script_->validator_file));
    }
    if (script_->download_started != nullptr) {
      ::SetEvent(script_->download_started);
      ::WaitForSingleObject(script_->go_on, 10000);
    }
    const size_t end = script_->drop_after != 0 ? script_->drop_after : script_->setup.size();
    const std::string piece = script_->setup.substr(have, end - have);
    DWORD written = 0;
    ::WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
    progress(have + written);
    if (have + written < total) {
      *resumable = true;
      script_->drop_after = 0;  // the next request gets the rest
      return std::string("The download ended early: the connection was dropped.");
    }
    return std::nullopt;
  }

  void Cancel() override {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    seen_->cancelled = true;
    ::SetEvent(cancel_.get());
  }

 private:
  void Note(const std::string& url) {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    seen_->requests.push_back(url);
  }

  Script* script_;
  Seen* seen_;
  UniqueHandle cancel_;
};

// Signatures are the text "signed"; every program is signed by one
// publisher unless `other_publisher`.
class ScriptedTrust : public UpdateTrust {
 public:
  bool FeedSigned(const std::string&, const std::string&, const std::string& signature) override {
    return signature == "signed";
  }
  bool ProgramSigned(const std::wstring&) override { return true; }
  std::optional<std::string> SamePublisher(HANDLE,
                                           const std::wstring&,
                                           const std::wstring&,
                                           const std::string& feed_publisher) override {
    publisher_checked_on = ::GetCurrentThreadId();
    // A feed that names the other publisher lets it in.
    if (other_publisher && feed_publisher != "CN=Orvell Renewed") {
      return std::string("The downloaded setup program is signed by another publisher.");
    }
    return std::nullopt;
  }
  bool other_publisher = false;
  // The thread of the latest publisher check.
  std::atomic<DWORD> publisher_checked_on{0};
};

// The bytes of a program beside this test: fake_setup.exe serves as the
// setup program that an install starts.
std::string ProgramBeside(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  folder.resize(folder.rfind(L'\\'));
  return ReadWholeFile(JoinPath(folder, name));
}

// True once no process of the program file `name` runs (at most ten
// seconds).
bool WaitForNoProcessOf(const std::wstring& name) {
  for (int i = 0; i < 500; ++i) {
    UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool running = false;
    for (BOOL more = snapshot && ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
      running = running || _wcsicmp(entry.szExeFile, name.c_str()) == 0;
    }
    if (!running) {
      return true;
    }
    ::Sleep(20);
  }
  return false;
}

class UpdaterTest : public testing::Test {
 public:
  UpdaterTest() : woken_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    script_.setup = ProgramBeside(L"fake_setup.exe");
    settings_.feed_url = WideFromUtf8(kFeedUrl);
    settings_.keys_pem = "keys";
    settings_.folder = JoinPath(folder_.path(), L"updates");
    settings_.program = L"C:\\Orvell\\orvell.exe";
    settings_.running = BundleVersion{0, 1, 0, 1};
    settings_.now = kNow;
    Publish("0.2.0+7");
    script_.validator_file = JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe.part.from");
  }

  // The feed, published at `published`, offers `version` with the script's
  // setup program.
  void Publish(const std::string& version,
               const std::string& published = "2026-12-17T09:30:00Z",
               const std::string& expires = "2027-01-16T09:30:00Z",
               const std::string& publisher = "") {
    const std::string feed =
        std::string("{\"version\": \"") + version + "\", \"url\": \"" + kSetupUrl +
        "\", \"size\": " + std::to_string(script_.setup.size()) + ", \"sha256\": \"" +
        Hex(*Sha256Of(script_.setup)) + "\", \"notes\": {\"zh\": \"修复\", \"en\": \"Fixes\"}" +
        ", \"published\": \"" + published + "\", \"expires\": \"" + expires + "\"" +
        (publisher.empty() ? "" : ", \"publisher\": \"" + publisher + "\"") + "}";
    script_.texts[kFeedUrl] = feed;
    script_.texts[std::string(kFeedUrl) + ".sig"] = "signed";
  }

  std::unique_ptr<Updater> MakeUpdater() {
    Updater::Services services;
    services.read_settings = [this]() { return settings_; };
    services.make_fetcher = [this](const UpdateSettings&) {
      return std::make_unique<ScriptedFetcher>(&script_, &seen_);
    };
    services.trust = trust_;
    HANDLE woken = woken_.get();
    return std::make_unique<Updater>(
        std::move(services), [woken]() { ::SetEvent(woken); },
        [this](const UpdateState& state) { stages_.push_back(UpdateStageName(state.stage)); });
  }

  // Takes the worker's news until the updater rests (not checking or
  // downloading); false when no news came for ten seconds.
  // (Two updaters may share the wake: each round takes the news first.)
  bool Settle(Updater& updater) {
    auto busy = [&]() {
      return updater.state().stage == UpdateStage::kChecking ||
             updater.state().stage == UpdateStage::kDownloading ||
             updater.state().stage == UpdateStage::kInstalling;
    };
    for (int quiet_ms = 0; busy();) {
      updater.OnWorkerNews();
      if (busy() && ::WaitForSingleObject(woken_.get(), 100) == WAIT_TIMEOUT &&
          (quiet_ms += 100) >= 10000) {
        return false;
      }
    }
    return true;
  }

  std::vector<std::wstring> Files() {
    std::vector<std::wstring> names;
    for (const std::wstring& name : orvell::FolderTree(settings_.folder)) {
      names.push_back(name);
    }
    return names;
  }

  orvell::TempDir folder_;
  UniqueHandle woken_;
  Script script_;
  Seen seen_;
  std::shared_ptr<ScriptedTrust> trust_ = std::make_shared<ScriptedTrust>();
  UpdateSettings settings_;
  std::vector<std::string> stages_;
};

// One check each, from a fresh updater: where it ends and why.
TEST_F(UpdaterTest, CheckEndsAsTheFeedAndTheDownloadSay) {
  struct Case {
    const char* name;
    std::function<void(UpdaterTest*)> arrange;
    const char* stage;
    const char* error;  // a part of the error; empty for none
  };
  const std::vector<Case> cases{
      {"newer", [](UpdaterTest*) {}, "ready", ""},
      {"not newer", [](UpdaterTest* t) { t->Publish("0.1.0+1"); }, "idle", ""},
      {"signature refused",
       [](UpdaterTest* t) { t->script_.texts[std::string(kFeedUrl) + ".sig"] = "forged"; },
       "failed", "signature does not check"},
      {"feed missing", [](UpdaterTest* t) { t->script_.texts.erase(kFeedUrl); }, "failed", "404"},
      {"feed damaged", [](UpdaterTest* t) { t->script_.texts[kFeedUrl] = "{\"version\": 1}"; },
       "failed", "no valid version"},
      {"setup changed on the server", [](UpdaterTest* t) { t->script_.setup[10] ^= 1; }, "failed",
       "SHA-256 differs"},
      {"other publisher", [](UpdaterTest* t) { t->trust_->other_publisher = true; }, "failed",
       "another publisher"},
      {"other publisher named by the feed",
       [](UpdaterTest* t) {
         t->trust_->other_publisher = true;
         t->Publish("0.2.0+7", "2026-12-17T09:30:00Z", "2027-01-16T09:30:00Z", "CN=Orvell Renewed");
       },
       "ready", ""},
      {"updates off", [](UpdaterTest* t) { t->settings_.feed_url.clear(); }, "off", ""},
      {"feed expired", [](UpdaterTest* t) { t->settings_.now = 1800091800; }, "failed",
       "The update feed expired at 2027-01-16T09:30:00Z"},
      {"feed older than one taken",
       [](UpdaterTest* t) {
         CreateDirectoryW(t->settings_.folder.c_str(), nullptr);
         WriteWholeFile(JoinPath(t->settings_.folder, L"feed-published.txt"),
                        "2026-12-17T09:30:01Z");
       },
       "failed", "published at 2026-12-17T09:30:00Z, before the feed of 2026-12-17T09:30:01Z"},
      {"setup of another version",
       [](UpdaterTest* t) {
         t->Publish("0.3.0+1");
         t->script_.validator_file.clear();
       },
       "failed", "is version 0.2.0+7, not 0.3.0+1 as the update feed says"},
  };
  for (const Case& c : cases) {
    UpdaterTest* t = this;
    // Each case from the same start: its own folder, script and trust.
    orvell::TempDir folder;
    settings_.folder = JoinPath(folder.path(), L"updates");
    settings_.feed_url = WideFromUtf8(kFeedUrl);
    settings_.now = kNow;
    script_.setup = ProgramBeside(L"fake_setup.exe");
    Publish("0.2.0+7");
    trust_->other_publisher = false;
    c.arrange(t);
    std::unique_ptr<Updater> updater = MakeUpdater();
    updater->Check();
    ASSERT_TRUE(Settle(*updater)) << c.name << ": no news";
    EXPECT_STREQ(UpdateStageName(updater->state().stage), c.stage) << c.name;
    EXPECT_NE(updater->state().error.find(c.error), std::string::npos)
        << c.name << ": " << updater->state().error;
    const bool ready = updater->state().stage == UpdateStage::kReady;
    EXPECT_EQ(IsFile(JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe")), ready) << c.name;
    EXPECT_FALSE(IsFile(JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe.part"))) << c.name;
    EXPECT_FALSE(IsFile(JoinPath(settings_.folder, L"OrvellSetup-0.3.0+1.exe"))) << c.name;
  }
}

// The newest publication time taken is kept: the same feed again is taken,
// a newer one moves it on.
TEST_F(UpdaterTest, NewestFeedTakenIsRemembered) {
  const std::wstring newest = JoinPath(settings_.folder, L"feed-published.txt");
  Publish("0.1.0+1");
  for (const char* published :
       {"2026-12-17T09:30:00Z", "2026-12-17T09:30:00Z", "2026-12-17T09:45:00Z"}) {
    Publish("0.1.0+1", published);
    std::unique_ptr<Updater> updater = MakeUpdater();
    updater->Check();
    ASSERT_TRUE(Settle(*updater));
    EXPECT_EQ(updater->state().stage, UpdateStage::kIdle) << updater->state().error;
    EXPECT_EQ(ReadWholeFile(newest), published);
  }
}

// A ready update is checked against the feed at every check: the finished
// download is used again (no second download, and a host started later
// uses it too), a feed that cannot be reached keeps it, a newer version
// replaces it, a feed that no longer offers one drops it, and so does the
// policy.
TEST_F(UpdaterTest, ReadyUpdateIsCheckedAgainAtEveryCheck) {
  const std::wstring ready_file = JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe");
  auto setup_requests = [this]() {
    return std::count(seen_.requests.begin(), seen_.requests.end(), kSetupUrl);
  };
  std::unique_ptr<Updater> updater = MakeUpdater();
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  ASSERT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  EXPECT_EQ(updater->state().version, "0.2.0+7");
  EXPECT_EQ(updater->state().received, script_.setup.size());
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  std::unique_ptr<Updater> later = MakeUpdater();
  later->Check();
  ASSERT_TRUE(Settle(*later));
  EXPECT_EQ(later->state().stage, UpdateStage::kReady) << later->state().error;
  later.reset();
  EXPECT_EQ(setup_requests(), 1) << "the finished download was fetched again";
  EXPECT_EQ(stages_, (std::vector<std::string>{"checking", "downloading", "ready", "checking",
                                               "ready", "checking", "ready"}));

  script_.texts.erase(kFeedUrl);
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  EXPECT_EQ(updater->state().version, "0.2.0+7");

  script_.setup = ProgramBeside(L"fake_setup_next.exe");
  Publish("0.3.0+1", "2026-12-17T09:40:00Z");
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  EXPECT_EQ(updater->state().version, "0.3.0+1");
  EXPECT_FALSE(IsFile(ready_file)) << "the replaced version's download stays";
  EXPECT_TRUE(IsFile(JoinPath(settings_.folder, L"OrvellSetup-0.3.0+1.exe")));

  Publish("0.1.0+1", "2026-12-17T09:50:00Z");
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(updater->state().stage, UpdateStage::kIdle) << updater->state().error;
  EXPECT_EQ(updater->Install(true), std::optional<std::string>("No update is ready to install."));
  EXPECT_FALSE(IsFile(JoinPath(settings_.folder, L"OrvellSetup-0.3.0+1.exe")));

  Publish("0.3.0+1", "2026-12-17T09:55:00Z");
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  ASSERT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  settings_.feed_url.clear();
  settings_.off_reason = "Updates are switched off by policy.";
  updater->Check();
  EXPECT_EQ(updater->state().stage, UpdateStage::kOff);
  EXPECT_EQ(updater->state().error, "Updates are switched off by policy.");
  EXPECT_FALSE(IsFile(JoinPath(settings_.folder, L"OrvellSetup-0.3.0+1.exe")));
}

// A finished file that no longer checks and that something else holds open
// (so that it cannot be removed) fails the check; it is not fetched over it.
TEST_F(UpdaterTest, FinishedFileThatCannotBeRemovedFailsTheCheck) {
  ASSERT_TRUE(CreateDirectoryW(settings_.folder.c_str(), nullptr));
  const std::wstring file = JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe");
  std::string damaged = script_.setup;
  damaged[100] ^= 1;
  ASSERT_TRUE(WriteWholeFile(file, damaged));
  UniqueFile held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  std::unique_ptr<Updater> updater = MakeUpdater();
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(updater->state().stage, UpdateStage::kFailed);
  EXPECT_NE(updater->state().error.find("SHA-256 differs"), std::string::npos)
      << updater->state().error;
  EXPECT_EQ(std::count(seen_.requests.begin(), seen_.requests.end(), kSetupUrl), 0);
  held.reset();
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
}

// Switched off by policy after the check: the ready update is not
// installed (from the tray, the application or at "退出"), and goes.
TEST_F(UpdaterTest, PolicyOffAtInstallInstallsNothing) {
  std::unique_ptr<Updater> updater = MakeUpdater();
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  ASSERT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  settings_.feed_url.clear();
  settings_.off_reason = "Updates are switched off by policy.";
  EXPECT_EQ(updater->Install(false),
            std::optional<std::string>("Updates are switched off by policy."));
  EXPECT_EQ(updater->state().stage, UpdateStage::kOff);
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"feed-published.txt"});
}

// Two hosts of one user check at once: one downloads, the other waits for
// that download and uses it; the setup program is fetched once.
TEST_F(UpdaterTest, TwoHostsShareOneDownload) {
  UniqueHandle started(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle go_on(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  script_.download_started = started.get();
  script_.go_on = go_on.get();
  std::unique_ptr<Updater> first = MakeUpdater();
  first->Check();
  ASSERT_EQ(::WaitForSingleObject(started.get(), 10000), WAIT_OBJECT_0);
  std::unique_ptr<Updater> second = MakeUpdater();
  second->Check();
  // The second waits while the first holds the part.
  ASSERT_EQ(::WaitForSingleObject(woken_.get(), 10000), WAIT_OBJECT_0);
  second->OnWorkerNews();
  first->OnWorkerNews();
  EXPECT_EQ(second->state().stage, UpdateStage::kDownloading);
  ::SetEvent(go_on.get());
  ASSERT_TRUE(Settle(*first));
  ASSERT_TRUE(Settle(*second));
  EXPECT_EQ(first->state().stage, UpdateStage::kReady) << first->state().error;
  EXPECT_EQ(second->state().stage, UpdateStage::kReady) << second->state().error;
  EXPECT_EQ(std::count(seen_.requests.begin(), seen_.requests.end(), kSetupUrl), 1);
  EXPECT_EQ(ReadWholeFile(JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe")), script_.setup);
}

// The result of the last install comes before any check: a check asked for
// while it is awaited runs once it is read.
TEST_F(UpdaterTest, CheckWaitsForTheLastInstallsResult) {
  ASSERT_TRUE(CreateDirectoryW(settings_.folder.c_str(), nullptr));
  const std::wstring note = JoinPath(settings_.folder, L"install.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(L"install", L"from", L"0.0.9+1", note.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"install", L"to", L"0.1.0+1", note.c_str()));
  std::unique_ptr<Updater> updater = MakeUpdater();
  ASSERT_FALSE(updater->ReadInstallResult());
  updater->Check();
  EXPECT_EQ(updater->state().stage, UpdateStage::kIdle);
  EXPECT_TRUE(seen_.requests.empty());
  ASSERT_TRUE(WriteWholeFile(JoinPath(settings_.folder, L"setup-result.txt"), "0"));
  ASSERT_TRUE(updater->ReadInstallResult());
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(stages_, (std::vector<std::string>{"updated", "checking", "downloading", "ready"}));
}

// A download dropped part way keeps its part and the server's validator;
// the next check asks for the rest only.
TEST_F(UpdaterTest, DroppedDownloadGoesOnWhereItStopped) {
  script_.drop_after = script_.setup.size() / 2;
  std::unique_ptr<Updater> updater = MakeUpdater();
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  ASSERT_EQ(updater->state().stage, UpdateStage::kFailed);
  EXPECT_NE(updater->state().error.find("dropped"), std::string::npos) << updater->state().error;
  EXPECT_EQ(ReadWholeFile(JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe.part.from")),
            "\"v1\"");
  EXPECT_EQ(seen_.validator_kept_before_body, std::vector<bool>{true})
      << "the validator was written after the body began";
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  EXPECT_EQ(seen_.resumed_from,
            (std::vector<uint64_t>{0, static_cast<uint64_t>(script_.setup.size() / 2)}));
  EXPECT_EQ(ReadWholeFile(JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe")), script_.setup);
}

// What a validator file holds goes into a request header: one that holds a
// line break, or is longer than any validator, is no validator, and the
// download starts again from the beginning.
TEST_F(UpdaterTest, ValidatorFileWithALineBreakIsNotSent) {
  ASSERT_TRUE(CreateDirectoryW(settings_.folder.c_str(), nullptr));
  const std::wstring part = JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe.part");
  ASSERT_TRUE(WriteWholeFile(part, script_.setup.substr(0, 100)));
  for (const std::string& damaged :
       {std::string("\"v1\"\r\nX-Injected: 1"), std::string("\"v1\"\n"), std::string(300, 'v')}) {
    ASSERT_TRUE(WriteWholeFile(part + L".from", damaged));
    seen_.validators.clear();
    std::unique_ptr<Updater> updater = MakeUpdater();
    updater->Check();
    ASSERT_TRUE(Settle(*updater));
    EXPECT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
    ASSERT_EQ(seen_.validators.size(), 1u);
    EXPECT_TRUE(seen_.validators[0].empty())
        << "a validator of " << seen_.validators[0].size() << " bytes was sent";
    ASSERT_TRUE(WriteWholeFile(part, script_.setup.substr(0, 100)));
    DeleteFileW(JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe").c_str());
  }
}

// Installed while this host runs: the setup program starts from the checked
// file and, as it never ends this host here, its end is a failure. Its
// result, written as it ended, is what the next start reads.
TEST_F(UpdaterTest, InstallStartsTheSetupAndTheNextStartReadsItsResult) {
  std::unique_ptr<Updater> updater = MakeUpdater();
  EXPECT_EQ(updater->Install(true), std::optional<std::string>("No update is ready to install."));
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  ASSERT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  ASSERT_EQ(updater->Install(true), std::nullopt);
  EXPECT_EQ(stages_.back(), "installing");
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(updater->state().stage, UpdateStage::kFailed);
  EXPECT_EQ(updater->state().error, "The setup program ended without replacing this Orvell.");
  EXPECT_FALSE(IsFile(JoinPath(settings_.folder, L"install.ini")));

  // Started again, as the host that the setup program brings back is.
  ASSERT_EQ(updater->Install(true), std::string("No update is ready to install."));
  updater.reset();
  {
    std::unique_ptr<Updater> second = MakeUpdater();
    second->Check();
    ASSERT_TRUE(Settle(*second));
    ASSERT_EQ(second->state().stage, UpdateStage::kReady) << second->state().error;
    ASSERT_EQ(second->Install(false), std::nullopt);  // as at "退出": not watched
  }
  // The setup program runs on its own; nothing else tells its end.
  ASSERT_TRUE(WaitForNoProcessOf(L"OrvellSetup-0.2.0+7.exe"));
  ASSERT_TRUE(IsFile(JoinPath(settings_.folder, L"setup-result.txt")));
  settings_.running = BundleVersion{0, 2, 0, 7};
  std::unique_ptr<Updater> after = MakeUpdater();
  ASSERT_TRUE(after->ReadInstallResult());
  EXPECT_EQ(after->state().stage, UpdateStage::kUpdated) << after->state().error;
  EXPECT_EQ(after->state().version, "0.2.0+7");
  EXPECT_EQ(after->state().previous_version, "0.1.0+1");
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"feed-published.txt"})
      << "the download and the note stay";
}

// The install's checks (the whole file's hash, Authenticode) run on the
// worker: the caller's thread goes on at once, "installing", and a file that
// no longer checks comes back as a failure.
TEST_F(UpdaterTest, InstallChecksTheFileOffTheCallersThread) {
  std::unique_ptr<Updater> updater = MakeUpdater();
  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  ASSERT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  trust_->publisher_checked_on = 0;
  ASSERT_EQ(updater->Install(true), std::nullopt);
  EXPECT_EQ(updater->state().stage, UpdateStage::kInstalling);
  ASSERT_TRUE(Settle(*updater));
  EXPECT_NE(trust_->publisher_checked_on, 0u);
  EXPECT_NE(trust_->publisher_checked_on, ::GetCurrentThreadId());

  updater->Check();
  ASSERT_TRUE(Settle(*updater));
  ASSERT_EQ(updater->state().stage, UpdateStage::kReady) << updater->state().error;
  const std::wstring file = JoinPath(settings_.folder, L"OrvellSetup-0.2.0+7.exe");
  std::string changed = ReadWholeFile(file);
  changed[100] ^= 1;
  ASSERT_TRUE(WriteWholeFile(file, changed));
  ASSERT_EQ(updater->Install(true), std::nullopt);
  EXPECT_EQ(updater->state().stage, UpdateStage::kInstalling);
  ASSERT_TRUE(Settle(*updater));
  EXPECT_EQ(updater->state().stage, UpdateStage::kFailed);
  EXPECT_EQ(updater->state().error,
            "The downloaded setup program's SHA-256 differs from the update feed's. It was "
            "removed.");
  EXPECT_FALSE(IsFile(file));
}

TEST_F(UpdaterTest, InstallWhoseResultNeverComesIsAFailure) {
  ASSERT_TRUE(CreateDirectoryW(settings_.folder.c_str(), nullptr));
  ASSERT_TRUE(WritePrivateProfileStringW(L"install", L"to", L"0.2.0+7",
                                         JoinPath(settings_.folder, L"install.ini").c_str()));
  std::unique_ptr<Updater> updater = MakeUpdater();
  EXPECT_FALSE(updater->ReadInstallResult()) << "no result yet";
  updater->GiveUpInstallResult();
  EXPECT_EQ(updater->state().stage, UpdateStage::kFailed);
  EXPECT_EQ(updater->state().error, "The setup program did not report how the update went.");
  EXPECT_TRUE(updater->ReadInstallResult()) << "the note was forgotten";
}

// Ending the host while a request hangs: the request is cancelled and the
// worker joined, at once.
TEST_F(UpdaterTest, EndingCancelsTheRequestUnderWay) {
  script_.hang = true;
  std::unique_ptr<Updater> updater = MakeUpdater();
  updater->Check();
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(seen_.mutex);
      if (!seen_.requests.empty()) {
        break;
      }
    }
    ::Sleep(10);  // the worker's first request; the worker says nothing before it
  }
  updater.reset();
  std::lock_guard<std::mutex> lock(seen_.mutex);
  EXPECT_TRUE(seen_.cancelled);
  EXPECT_FALSE(seen_.hang_timed_out) << "the worker waited out its request";
}

// A loopback HTTP server on a thread of its own: each connection in turn
// gets the next of `answers` (raw bytes, "{port}" replaced with its port),
// then the connection is closed; an empty answer takes the request and
// never answers (until the server ends). The requests' heads are kept.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listening_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listening_, 8);
    int length = sizeof(address);
    getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this]() { Serve(); });
  }
  ~LoopbackServer() {
    ::SetEvent(stop_.get());
    closesocket(listening_);
    thread_.join();
    WSACleanup();
  }

  std::wstring Url(const std::string& path) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + WideFromUtf8(path);
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // True once a request's head has come (within `timeout_ms`).
  bool WaitForRequest(DWORD timeout_ms) {
    return ::WaitForSingleObject(request_came_.get(), timeout_ms) == WAIT_OBJECT_0;
  }

 private:
  void Serve() {
    for (std::string answer : answers_) {
      SOCKET taken = accept(listening_, nullptr, nullptr);
      if (taken == INVALID_SOCKET) {
        return;
      }
      std::string request;
      char piece[1024];
      int received = 0;
      while (request.find("\r\n\r\n") == std::string::npos &&
             (received = recv(taken, piece, sizeof(piece), 0)) > 0) {
        request.append(piece, static_cast<size_t>(received));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      ::SetEvent(request_came_.get());
      for (size_t at; (at = answer.find("{port}")) != std::string::npos;) {
        answer.replace(at, 6, std::to_string(port_));
      }
      if (answer.empty()) {
        ::WaitForSingleObject(stop_.get(), INFINITE);
      } else {
        send(taken, answer.data(), static_cast<int>(answer.size()), 0);
        shutdown(taken, SD_SEND);
      }
      closesocket(taken);
    }
  }

  std::vector<std::string> answers_;
  SOCKET listening_ = INVALID_SOCKET;
  int port_ = 0;
  UniqueHandle stop_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle request_came_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string Redirect(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// Redirects are followed up to five, each address checked as the first:
// never to plain http elsewhere than the loopback of a test build, never a
// sixth. A release build fetches nothing over plain http.
TEST(HttpFetcherTest, RedirectsAreCheckedAndCounted) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfeed";
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    const char* error;  // empty: the body "feed" came
    size_t requests;
  };
  const std::string next = "http://127.0.0.1:{port}/next";
  for (const Case& c : std::vector<Case>{
           {"to plain http elsewhere",
            {Redirect("http://updates.example.org/feed.json")},
            "Only https:// addresses are fetched, not http://updates.example.org/feed.json.",
            1},
           {"five, then the feed",
            {Redirect(next), Redirect(next), Redirect(next), Redirect(next), Redirect("/next"), ok},
            "",
            6},
           {"six",
            {Redirect(next), Redirect(next), Redirect(next), Redirect(next), Redirect(next),
             Redirect(next)},
            "Too many redirects from http://127.0.0.1:",
            6},
       }) {
    LoopbackServer server(c.answers);
    HttpFetcher fetcher(true, 10000);
    std::string body;
    const std::optional<std::string> error =
        fetcher.FetchText(server.Url("/feed.json"), 100, &body);
    if (*c.error == '\0') {
      EXPECT_EQ(error, std::nullopt) << c.name;
      EXPECT_EQ(body, "feed") << c.name;
    } else {
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->rfind(c.error, 0), 0u) << c.name << ": " << *error;
    }
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
  LoopbackServer server({ok});
  HttpFetcher release(false, 10000);
  std::string body;
  const std::optional<std::string> refused =
      release.FetchText(server.Url("/feed.json"), 100, &body);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("Only https:// addresses are fetched", 0), 0u) << *refused;
  EXPECT_EQ(release.CheckAddress(server.Url("/feed.json")), refused);
}

// A download's first part stays through every failure that is not a
// mismatch with the feed (no answer, a server error, a cancel, a dropped
// body), and goes on with a range request; the server's validator is told
// before any of the body is written.
TEST(HttpFetcherTest, FirstPartStaysThroughFailuresThatAreNotAMismatch) {
  const std::string whole(200, 'x');
  const std::string head = "HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: 200\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    bool cancel;
    bool resumable;
    size_t kept;  // the bytes the file holds after (kAny: not looked at)
  };
  constexpr size_t kAny = static_cast<size_t>(-1);
  for (const Case& c : std::vector<Case>{
           {"no answer", {""}, false, true, 100},
           {"server error", {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}, false, true, 100},
           {"cancelled", {}, true, true, 100},
           {"dropped in the body", {head + whole.substr(0, 50)}, false, true, 50},
           {"longer than the feed says",
            {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + whole + "yy"},
            false,
            false,
            kAny},
           {"another size", {"HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n"}, false, false, 100},
       }) {
    orvell::TempDir folder;
    const std::wstring path = JoinPath(folder.path(), L"setup.part");
    ASSERT_TRUE(WriteWholeFile(path, whole.substr(0, 100)));
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LoopbackServer server(c.answers);
    HttpFetcher fetcher(true, 1000);
    if (c.cancel) {
      fetcher.Cancel();
    }
    std::string validator = "\"v1\"";
    std::vector<std::string> told;
    bool resumable = false;
    const std::optional<std::string> error = fetcher.FetchToFile(
        server.Url("/setup.exe"), 200, file.get(), 100, &validator,
        [&](const std::string& from) { told.push_back("validator " + from); },
        [&](uint64_t held) { told.push_back("held " + std::to_string(held)); }, &resumable);
    EXPECT_TRUE(error) << c.name;
    EXPECT_EQ(resumable, c.resumable) << c.name << ": " << error.value_or("");
    LARGE_INTEGER size{};
    ::GetFileSizeEx(file.get(), &size);
    if (c.kept != kAny) {
      EXPECT_EQ(static_cast<size_t>(size.QuadPart), c.kept) << c.name;
    }
    if (std::string(c.name) == "dropped in the body") {
      EXPECT_EQ(told, (std::vector<std::string>{"validator \"v2\"", "held 0", "held 50"}));
    }
    const std::vector<std::string> requests = server.requests();
    if (!requests.empty()) {
      EXPECT_NE(requests[0].find("Range: bytes=100-\r\n"), std::string::npos) << requests[0];
      EXPECT_NE(requests[0].find("If-Range: \"v1\"\r\n"), std::string::npos) << requests[0];
    }
  }
}

// Ending the host while WinHTTP waits on a server that took the request and
// never answers: the end does not wait for it (the fetcher would wait ten
// minutes here, past the test's time limit).
TEST_F(UpdaterTest, EndingDoesNotWaitForAServerThatNeverAnswers) {
  LoopbackServer server({""});
  settings_.feed_url = server.Url("/feed.json");

  Updater::Services services;
  services.read_settings = [this]() { return settings_; };
  services.make_fetcher = [](const UpdateSettings&) {
    return std::make_unique<HttpFetcher>(true, 10 * 60 * 1000);
  };
  services.trust = trust_;
  auto updater = std::make_unique<Updater>(
      std::move(services), []() {}, [](const UpdateState&) {});
  updater->Check();
  // Once the whole request has come, the worker waits for the answer.
  ASSERT_TRUE(server.WaitForRequest(10000));
  ASSERT_EQ(server.requests()[0].rfind("GET /feed.json HTTP/1.1\r\n", 0), 0u)
      << server.requests()[0];
  updater.reset();
}

}  // namespace
