// Updates end to end, as a user and the application meet them: an installed
// version signed by the publisher checks the loopback update site's feed,
// downloads, installs through the setup program and comes back; and every
// way in which an update is refused. package_test.sh runs each case on a
// fresh prefix, beside the setup program's cases.

#include "package_fixture.h"

namespace orvell {
namespace {

// Updates: an installed version signed by the publisher checks the feed of
// the loopback update site (package_test.sh names it: ORVELL_UPDATE_SITE,
// its request log ORVELL_UPDATE_LOG), as an administrator's policy points
// it there.

constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Orvell";

void SetUpdatePolicy(const std::wstring& feed, std::optional<DWORD> check = std::nullopt) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &opened, nullptr),
            ERROR_SUCCESS);
  UniqueKey owned(opened);
  HKEY key = owned.get();
  RegSetValueExW(key, L"UpdateFeed", 0, REG_SZ, reinterpret_cast<const BYTE*>(feed.c_str()),
                 static_cast<DWORD>((feed.size() + 1) * sizeof(wchar_t)));
  if (check) {
    RegSetValueExW(key, L"UpdateCheck", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*check),
                   sizeof(DWORD));
  }
}

std::wstring UpdatesFolder() {
  return KnownFolder(FOLDERID_LocalAppData) + L"\\OrvellList\\updates";
}

// The downloads and notes in the updates folder.
std::vector<std::wstring> UpdateFiles() {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((UpdatesFolder() + L"\\*").c_str(), &found));
  if (!search) {
    return names;
  }
  do {
    // (The newest feed's publication time stays beside them, whatever came.)
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        std::wstring(found.cFileName) != L"feed-published.txt") {
      names.push_back(found.cFileName);
    }
  } while (FindNextFileW(search.get(), &found));
  return names;
}

std::string Narrow(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) {
    text += Utf8FromWide(name) + " ";
  }
  return text;
}

// The update state in a reply or in the arguments of "onUpdateState".
struct UpdateStateSeen {
  std::string state;
  flutter::EncodableMap map;

  std::string Text(const char* key) const {
    auto found = map.find(flutter::EncodableValue(key));
    const std::string* text =
        found == map.end() ? nullptr : std::get_if<std::string>(&found->second);
    return text ? *text : std::string();
  }
  int64_t Number(const char* key) const {
    auto found = map.find(flutter::EncodableValue(key));
    if (found == map.end()) {
      return -1;
    }
    if (const auto* small = std::get_if<int32_t>(&found->second)) {
      return *small;
    }
    const auto* large = std::get_if<int64_t>(&found->second);
    return large ? *large : -1;
  }
  std::string Note(const char* language) const {
    auto notes = map.find(flutter::EncodableValue("notes"));
    if (notes == map.end()) {
      return std::string();
    }
    const auto& inner = std::get<flutter::EncodableMap>(notes->second);
    auto found = inner.find(flutter::EncodableValue(language));
    return found == inner.end() ? std::string() : std::get<std::string>(found->second);
  }
};

UpdateStateSeen StateIn(const flutter::EncodableValue& value) {
  UpdateStateSeen seen;
  if (const auto* map = std::get_if<flutter::EncodableMap>(&value)) {
    seen.map = *map;
    seen.state = seen.Text("state");
  }
  return seen;
}

// Calls `method` on the window channel of the host whose view is `view`;
// its answer, or a state "error <code>" for an error.
UpdateStateSeen CallUpdate(PortClient& client, HWND view, const std::string& method) {
  PortClient::Delivery delivery =
      client.Deliver(view, "orvell/window", WindowCall(method, flutter::EncodableValue()));
  UpdateStateSeen seen;
  if (!delivery.reply) {
    seen.state = "no reply";
    return seen;
  }
  auto reply = flutter::StandardMethodCodec::GetInstance().DecodeReply(delivery.reply->data(),
                                                                       delivery.reply->size());
  if (reply == nullptr || reply->kind != flutter::MethodReply::Kind::kSuccess) {
    seen.state = "error " + (reply ? reply->error_code : std::string("undecodable"));
    return seen;
  }
  return StateIn(reply->result);
}

// Asks the host whose top-level window is `host` for the state until it is
// one of `states` (at most a minute). A host just started may not have its
// view yet: it is looked for on every round.
UpdateStateSeen WaitForUpdateState(PortClient& client,
                                   HWND host,
                                   const std::set<std::string>& states) {
  UpdateStateSeen seen;
  WaitUntil(
      [&]() {
        seen = CallUpdate(client, FindViewWindow(host), "getUpdateState");
        return states.count(seen.state) > 0;
      },
      60000);
  return seen;
}

// The lines of the update site's request log that name `path`.
std::vector<std::string> SiteRequests(const std::string& path) {
  const std::string log = ReadWholeFile(Environment(L"ORVELL_UPDATE_LOG"));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) {
      end = log.size();
    }
    std::string line = log.substr(at, end - at);
    if (line.find("\"path\": \"" + path + "\"") != std::string::npos) {
      lines.push_back(line);
    }
    at = end + 1;
  }
  return lines;
}

class UpdateTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    site_ = Environment(L"ORVELL_UPDATE_SITE");
    signed_previous_ = Environment(L"ORVELL_SETUP_SIGNED_PREVIOUS");
    ASSERT_FALSE(site_.empty() || signed_previous_.empty()) << "package_test.sh sets them";
    ASSERT_EQ(RunAndWait(signed_previous_, L"/S"), 0u);
    folder_ = DefaultInstallFolder();
    ASSERT_EQ(ProductVersion(folder_ + L"\\orvell.exe"), previous_version_);
  }

  std::wstring Feed(const wchar_t* scenario) { return site_ + L"/" + scenario + L"/feed.json"; }

  // The installed host, shown.
  std::unique_ptr<HostProcess> StartInstalled() {
    HostOptions options;
    options.executable = folder_ + L"\\orvell.exe";
    auto host = std::make_unique<HostProcess>(options);
    EXPECT_NE(host->WaitForWindow(), nullptr) << host->Stderr();
    EXPECT_TRUE(host->WaitVisible());
    return host;
  }

  // True while a process of the program file `name` runs.
  bool ProgramRuns(const std::wstring& name) {
    UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) {
        return true;
      }
    }
    return false;
  }

  // What an install left to see when it did not go as expected.
  std::string InstallTrace(const std::wstring& folder) {
    std::string trace = "installed " + Utf8FromWide(ProductVersion(folder + L"\\orvell.exe")) +
                        ", " + std::to_string(HostsOf(folder).size()) + " host(s), setup result '" +
                        ReadWholeFile(UpdatesFolder() + L"\\setup-result.txt") + "', files " +
                        Narrow(UpdateFiles());
    if (!HostsOf(folder).empty()) {
      PortClient client;
      UpdateStateSeen seen =
          CallUpdate(client, FindViewWindow(HostsOf(folder).front().window), "getUpdateState");
      trace += "; its update state " + seen.state + ": " + seen.Text("error");
    }
    return trace;
  }

  // Checks now and waits for the download to be ready.
  UpdateStateSeen CheckUntilReady(PortClient& client, HWND view) {
    EXPECT_EQ(CallUpdate(client, view, "checkForUpdates").state, "checking");
    return WaitForUpdateState(client, GetParent(view), {"ready", "failed", "idle", "off"});
  }

  std::wstring site_, signed_previous_, folder_;
};

// Found, fetched, checked and installed on the application's call: the host
// ends as "退出" ends it and comes back shown, in the new version, which
// reports "updated" from the old one.
TEST_F(UpdateTest, UpdateIsFetchedAndInstalledOnTheApplicationsCall) {
  SetUpdatePolicy(Feed(L"good"));
  auto host = StartInstalled();
  PortClient client;
  HWND view = host->view();
  ASSERT_TRUE(client.Listen(view, "orvell/window"));
  EXPECT_EQ(CallUpdate(client, view, "getUpdateState").state, "idle");
  EXPECT_EQ(CallUpdate(client, view, "installUpdate").state, "error not_ready");

  UpdateStateSeen ready = CheckUntilReady(client, view);
  ASSERT_EQ(ready.state, "ready") << ready.Text("error");
  EXPECT_EQ(ready.Text("version"), Utf8FromWide(version_));
  EXPECT_EQ(ready.Note("zh"), "提醒更准时。");
  EXPECT_EQ(ready.Note("en"), "Reminders on time.");
  EXPECT_GT(ready.Number("total"), 100000);
  EXPECT_EQ(ready.Number("received"), ready.Number("total"));
  EXPECT_EQ(UpdateFiles(), std::vector<std::wstring>{L"OrvellSetup-" + version_ + L".exe"});
  // The application heard each state as it came.
  std::vector<std::string> told;
  for (const PortClient::SentMessage& sent : client.TakeSent()) {
    auto call = flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(sent.message.data(),
                                                                             sent.message.size());
    if (call && call->method_name() == "onUpdateState" && call->arguments()) {
      const std::string state = StateIn(*call->arguments()).state;
      if (told.empty() || told.back() != state) {
        told.push_back(state);
      }
    }
  }
  EXPECT_EQ(told, (std::vector<std::string>{"checking", "downloading", "ready"}));

  EXPECT_EQ(CallUpdate(client, view, "installUpdate").state, "installing");
  EXPECT_EQ(host->WaitExit(), 0u) << "ended through its exit, not killed";
  // Watched through the installation's entry and the host's window, never
  // through its files: a program that reads them as the setup program
  // replaces them makes the swap fail ("in use").
  ASSERT_TRUE(WaitUntil(
      [&]() {
        return UninstallValue(L"DisplayVersion") == version_ && HostsOf(folder_).size() == 1 &&
               HostsOf(folder_).front().visible;
      },
      60000))
      << InstallTrace(folder_);
  EXPECT_EQ(ProductVersion(folder_ + L"\\orvell.exe"), version_);
  UpdateStateSeen updated =
      WaitForUpdateState(client, HostsOf(folder_).front().window, {"updated", "failed"});
  EXPECT_EQ(updated.state, "updated") << updated.Text("error");
  EXPECT_EQ(updated.Text("version"), Utf8FromWide(version_));
  EXPECT_EQ(updated.Text("previousVersion"), Utf8FromWide(previous_version_));
  EXPECT_TRUE(UpdateFiles().empty()) << Narrow(UpdateFiles());
  EndHostsOf(folder_);
}

// A download dropped part way goes on where it stopped at the next check
// (a range request for the rest, only while the file is the same); the
// tray item's command installs it, and the host comes back hidden in the
// tray, as it was.
TEST_F(UpdateTest, DroppedDownloadResumesAndTheTrayItemInstallsIt) {
  SetUpdatePolicy(Feed(L"drop"));
  auto host = StartHiddenInTray(folder_);
  PortClient client;
  HWND view = host->view();
  UpdateStateSeen dropped = CheckUntilReady(client, view);
  ASSERT_EQ(dropped.state, "failed");
  EXPECT_NE(dropped.Text("error").find("dropped"), std::string::npos) << dropped.Text("error");
  EXPECT_EQ(UpdateFiles().size(), 2u)
      << "the part and what identifies it: " << Narrow(UpdateFiles());

  UpdateStateSeen ready = CheckUntilReady(client, view);
  ASSERT_EQ(ready.state, "ready") << ready.Text("error");
  const std::vector<std::string> requests = SiteRequests("/drop/setup.exe");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("\"range\": null"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("\"status\": 206"), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find("\"if_range\": \"\\\""), std::string::npos) << requests[1];
  EXPECT_EQ(UpdateFiles(), std::vector<std::wstring>{L"OrvellSetup-" + version_ + L".exe"});

  // The tray menu's item sends this command (its place in the menu is tested
  // in process).
  PostMessageW(host->window(), WM_COMMAND, kMenuInstallUpdate, 0);
  EXPECT_EQ(host->WaitExit(), 0u);
  ASSERT_TRUE(WaitUntil(
      [&]() {
        return UninstallValue(L"DisplayVersion") == version_ && HostsOf(folder_).size() == 1;
      },
      60000))
      << InstallTrace(folder_);
  EXPECT_EQ(ProductVersion(folder_ + L"\\orvell.exe"), version_);
  RunningHost back = HostsOf(folder_).front();
  EXPECT_TRUE(WaitUntil([&]() { return TrayIconExists(back.window); }, 15000));
  EXPECT_FALSE(IsWindowVisible(back.window));
  UpdateStateSeen updated = WaitForUpdateState(client, back.window, {"updated", "failed"});
  EXPECT_EQ(updated.state, "updated") << updated.Text("error");
  EndHostsOf(folder_);
}

// Two hosts of one user (two settings files) share the updates folder: the
// second takes the first's finished download (checked, not fetched again),
// and one install replaces the program under both and brings it back once.
TEST_F(UpdateTest, TwoHostsOfOneUserShareTheDownloadAndOneInstall) {
  SetUpdatePolicy(Feed(L"good"));
  // (The site's log is the whole run's: other cases fetch this file too.)
  const size_t fetched_before = SiteRequests("/good/setup.exe").size();
  auto shown = StartInstalled();
  TempDir other_settings;
  HostOptions other;
  other.environment[L"APPDATA"] = other_settings.path();
  auto hidden = StartHiddenInTray(folder_, other);
  PortClient client;
  UpdateStateSeen first = CheckUntilReady(client, shown->view());
  ASSERT_EQ(first.state, "ready") << first.Text("error");
  UpdateStateSeen second = CheckUntilReady(client, hidden->view());
  ASSERT_EQ(second.state, "ready") << second.Text("error");
  EXPECT_EQ(second.Text("version"), Utf8FromWide(version_));
  EXPECT_EQ(SiteRequests("/good/setup.exe").size(), fetched_before + 1)
      << "the second host downloaded again";
  EXPECT_EQ(UpdateFiles(), std::vector<std::wstring>{L"OrvellSetup-" + version_ + L".exe"});

  EXPECT_EQ(CallUpdate(client, shown->view(), "installUpdate").state, "installing");
  EXPECT_EQ(shown->WaitExit(), 0u);
  EXPECT_EQ(hidden->WaitExit(), 0u);
  ASSERT_TRUE(WaitUntil(
      [&]() {
        return UninstallValue(L"DisplayVersion") == version_ && HostsOf(folder_).size() == 1 &&
               HostsOf(folder_).front().visible;
      },
      60000))
      << InstallTrace(folder_);
  UpdateStateSeen updated =
      WaitForUpdateState(client, HostsOf(folder_).front().window, {"updated", "failed"});
  EXPECT_EQ(updated.state, "updated") << updated.Text("error");
  EXPECT_EQ(SiteRequests("/good/setup.exe").size(), fetched_before + 1);
  EXPECT_EQ(HostsOf(folder_).size(), 1u);
  EndHostsOf(folder_);
}

// A renewal whose subject changed is taken when the signed feed names it.
TEST_F(UpdateTest, RenewedPublisherNamedByTheFeedIsTaken) {
  SetUpdatePolicy(Feed(L"renewed"));
  auto host = StartInstalled();
  PortClient client;
  UpdateStateSeen ready = CheckUntilReady(client, host->view());
  EXPECT_EQ(ready.state, "ready") << ready.Text("error");
  EXPECT_EQ(UpdateFiles(), std::vector<std::wstring>{L"OrvellSetup-" + version_ + L".exe"});
  EndHostsOf(folder_);
}

// "退出" with an update ready installs it quietly and starts nothing again.
TEST_F(UpdateTest, ExitWithAnUpdateReadyInstallsItAndStartsNothing) {
  SetUpdatePolicy(Feed(L"good"));
  auto host = StartHiddenInTray(folder_);
  PortClient client;
  ASSERT_EQ(CheckUntilReady(client, host->view()).state, "ready");
  PostMessageW(host->window(), kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&]() {
        menu = FindWindowW(L"#32768", nullptr);
        return menu != nullptr && IsWindowVisible(menu);
      },
      5000));
  // Up from no selection goes to the last entry, "退出".
  for (UINT key : {VK_UP, VK_RETURN}) {
    PostMessageW(menu, WM_KEYDOWN, key, 0);
    PostMessageW(menu, WM_KEYUP, key, 0xC0000000);
  }
  EXPECT_EQ(host->WaitExit(), 0u);
  // The setup program writes its result as its last step; once it has
  // ended, no host runs.
  EXPECT_TRUE(WaitUntil([&]() { return Exists(UpdatesFolder() + L"\\setup-result.txt"); }, 60000))
      << InstallTrace(folder_);
  EXPECT_TRUE(
      WaitUntil([&]() { return !ProgramRuns(L"OrvellSetup-" + version_ + L".exe"); }, 60000));
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), version_);
  EXPECT_EQ(ProductVersion(folder_ + L"\\orvell.exe"), version_);
  EXPECT_EQ(ReadWholeFile(UpdatesFolder() + L"\\setup-result.txt"), "0");
  EXPECT_TRUE(HostsOf(folder_).empty());
}

// Every update that does not check leaves nothing downloaded and the
// running version as it is; the next check is tried all the same.
TEST_F(UpdateTest, UpdatesThatDoNotCheckAreRefusedAndNothingIsKept) {
  SetUpdatePolicy(Feed(L"good"), 1);
  auto host = StartInstalled();
  PortClient client;
  HWND view = host->view();
  struct Case {
    const wchar_t* scenario;
    const char* state;
    const char* error_says;
  };
  for (const Case& c : std::vector<Case>{
           {L"other-key", "failed", "signature does not check"},
           {L"tampered", "failed", "signature does not check"},
           {L"hash", "failed", "SHA-256 differs"},
           {L"size", "failed", "not the size"},
           {L"unsigned", "failed", "is not signed"},
           {L"other-publisher", "failed", "another publisher"},
           // The program's subject, from another issuer; the program's
           // issuer, another subject (a renewal that the feed does not name).
           {L"other-issuer", "failed",
            "another publisher (CN=orvell-test-signing, issued by "
            "CN=orvell-test-signing)"},
           {L"other-subject", "failed",
            "another publisher (CN=orvell-renewed, issued by "
            "CN=orvell-test-ca)"},
           {L"same", "idle", ""},
           {L"older", "idle", ""},
           {L"plain-http", "failed",
            "Only https:// addresses are fetched, not "
            "http://updates.example.org/setup.exe."},
       }) {
    SetUpdatePolicy(Feed(c.scenario));
    UpdateStateSeen seen = CheckUntilReady(client, view);
    EXPECT_EQ(seen.state, c.state) << Utf8FromWide(c.scenario) << ": " << seen.Text("error");
    EXPECT_NE(seen.Text("error").find(c.error_says), std::string::npos)
        << Utf8FromWide(c.scenario) << ": " << seen.Text("error");
    EXPECT_TRUE(UpdateFiles().empty()) << Utf8FromWide(c.scenario) << ": " << Narrow(UpdateFiles());
    EXPECT_TRUE(host->Running());
    EXPECT_EQ(ProductVersion(folder_ + L"\\orvell.exe"), previous_version_);
  }
  // Off by the user's policy, unless the machine's says on.
  SetUpdatePolicy(Feed(L"good"), 0);
  const size_t requests = SiteRequests("/good/feed.json").size();
  UpdateStateSeen off = CallUpdate(client, view, "checkForUpdates");
  EXPECT_EQ(off.state, "off");
  EXPECT_EQ(off.Text("error"), "Updates are switched off by policy.");
  EXPECT_EQ(CallUpdate(client, view, "getUpdateState").state, "off");
  EXPECT_EQ(SiteRequests("/good/feed.json").size(), requests);
  EXPECT_EQ(CallUpdate(client, view, "installUpdate").state, "error not_ready");
  // Arguments are refused as the other methods refuse them.
  PortClient::Delivery bad = client.Deliver(
      view, "orvell/window", WindowCall("checkForUpdates", flutter::EncodableValue(true)));
  ASSERT_TRUE(bad.reply);
  EXPECT_EQ(*bad.reply, ErrorReply("bad_args", "checkForUpdates takes no arguments"));
  ExitFromTray(*host);
}

// A setup program that stops with nothing changed (something of the user's
// stands where the new version puts a file) brings the host back in the old
// version, which says what the code means.
TEST_F(UpdateTest, UpdateWhoseSetupStopsReportsItsCode) {
  const std::wstring assets = folder_ + L"\\data\\flutter_assets\\assets";
  for (const std::wstring& made : {assets, assets + L"\\set1", assets + L"\\set1\\group1",
                                   assets + L"\\set1\\group1\\image-1.png"}) {
    CreateDirectoryW(made.c_str(), nullptr);
  }
  WriteWholeFile(assets + L"\\set1\\group1\\image-1.png\\mine.txt", "mine");
  SetUpdatePolicy(Feed(L"good"));
  auto host = StartInstalled();
  PortClient client;
  ASSERT_EQ(CheckUntilReady(client, host->view()).state, "ready");
  const std::vector<std::wstring> temp_before = TempEntries();
  EXPECT_EQ(CallUpdate(client, host->view(), "installUpdate").state, "installing");
  EXPECT_EQ(host->WaitExit(), 0u);
  ASSERT_TRUE(WaitUntil([&]() { return HostsOf(folder_).size() == 1; }, 60000));
  UpdateStateSeen failed = WaitForUpdateState(client, HostsOf(folder_).front().window, {"failed"});
  EXPECT_EQ(failed.state, "failed");
  EXPECT_NE(failed.Text("error").find("code 2"), std::string::npos) << failed.Text("error");
  EXPECT_EQ(ProductVersion(folder_ + L"\\orvell.exe"), previous_version_);
  EXPECT_TRUE(HostsOf(folder_).front().visible);
  // The setup program ends soon after the host is back; nothing of it stays
  // in the temporary folder.
  WaitUntil([&]() { return NewInTempFolder(temp_before).empty(); }, 30000);
  EXPECT_EQ(NewInTempFolder(temp_before), std::vector<std::wstring>{});
  EndHostsOf(folder_);
}

}  // namespace
}  // namespace orvell
