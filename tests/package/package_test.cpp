// The setup program under Wine, as a user and a deployment script use it:
// silent install, upgrade over a running host, uninstall, and every way in
// which they stop. package_test.sh runs each case on a fresh prefix and
// names the setup programs of the build (ORVELL_SETUP), of an older and of
// a newer version (..._PREVIOUS, ..._NEWER), of one whose helper stops
// being startable part way (..._VANISHING_HELPER), and their versions
// (ORVELL_VERSION...). The updates' cases (UpdateTest) install the older
// version signed by the publisher (ORVELL_SETUP_SIGNED_PREVIOUS) and fetch
// from the loopback update site (ORVELL_UPDATE_SITE, its request log
// ORVELL_UPDATE_LOG).

#include "package_fixture.h"

namespace orvell {
namespace {

TEST_F(PackageTest, SilentInstall) {
  // The setup program has the build's version and the application's icon.
  EXPECT_EQ(ProductVersion(setup_), version_);

  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  for (const wchar_t* file :
       {L"orvell.exe", L"flutter_windows.dll", L"flutter_secure_storage_windows_plugin.dll",
        L"flutter_timezone_plugin.dll", L"data\\icudtl.dat", L"data\\app.so",
        L"data\\flutter_assets", L"uninstall.exe"}) {
    EXPECT_TRUE(Exists(folder + L"\\" + file)) << folder << L"\\" << file;
  }
  const std::vector<std::string> app_icons = IconImages(folder + L"\\orvell.exe");
  const std::vector<std::string> setup_icons = IconImages(setup_);
  ASSERT_FALSE(app_icons.empty());
  for (const std::string& image : app_icons) {
    EXPECT_NE(std::find(setup_icons.begin(), setup_icons.end(), image), setup_icons.end())
        << "an image of the application's icon is not in the setup program's";
  }

  // The record lists every file of the bundle, hundreds in nested folders,
  // and they are all there; the entry's size is theirs.
  const std::vector<std::wstring> recorded = RecordedFiles(folder);
  EXPECT_GT(recorded.size(), 300u);
  uint64_t bytes = 0;
  for (const std::wstring& file : recorded) {
    EXPECT_TRUE(Exists(folder + L"\\" + file)) << file;
    bytes += FileSize(folder + L"\\" + file);
  }
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), L"orvell.exe"), recorded.end());
  // "图标.png", packaged in the "C" locale.
  EXPECT_EQ(ReadWholeFile(folder + L"\\data\\flutter_assets\\\u56FE\u6807.png"), "icon\n");
  EXPECT_EQ(UninstallNumber(L"EstimatedSize"), (bytes + 1023) / 1024);

  std::optional<Shortcut> shortcut = ReadShortcut(ShortcutPath());
  ASSERT_TRUE(shortcut) << ShortcutPath();
  EXPECT_EQ(shortcut->target, folder + L"\\orvell.exe");
  EXPECT_EQ(shortcut->working_directory, folder);
  EXPECT_EQ(shortcut->icon, folder + L"\\orvell.exe");
  EXPECT_EQ(shortcut->icon_index, 0);

  EXPECT_EQ(UninstallValue(L"DisplayName"), kProductName);
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), version_);
  EXPECT_EQ(UninstallValue(L"Publisher"), L"Orvell");
  EXPECT_EQ(UninstallValue(L"DisplayIcon"), folder + L"\\orvell.exe,0");
  EXPECT_EQ(UninstallValue(L"InstallLocation"), folder);
  EXPECT_EQ(UninstallValue(L"UninstallString"), L"\"" + folder + L"\\uninstall.exe\" _?=" + folder);
  EXPECT_EQ(UninstallValue(L"QuietUninstallString"),
            L"\"" + folder + L"\\uninstall.exe\" /S _?=" + folder);
  // Start at sign-in is on by default.
  EXPECT_EQ(RunValue(), StartupCommandOf(folder));

  // The installed host starts from the shortcut's target and shows its window.
  HostOptions options;
  options.executable = shortcut->target;
  HostProcess host(options);
  ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
  EXPECT_TRUE(host.WaitVisible());
  PostMessageW(host.window(), WM_COMMAND, kMenuExit, 0);
  EXPECT_EQ(host.WaitExit(), 0u);
}

// A text value under HKEY_CURRENT_USER; nothing when there is none.
std::optional<std::wstring> UserText(const std::wstring& key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

void SetUserText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// Spelled as the shell reads them.
constexpr wchar_t kSchemeKey[] = L"Software\\Classes\\orvell";
constexpr wchar_t kSchemeCommandKey[] = L"Software\\Classes\\orvell\\shell\\open\\command";
constexpr wchar_t kAppIdKey[] = L"Software\\Classes\\AppUserModelId\\Orvell.OrvellList";

TEST_F(PackageTest, LinksAndNotificationsAreRegisteredWithTheInstallation) {
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  const std::wstring program = folder + L"\\orvell.exe";
  EXPECT_EQ(UserText(kSchemeKey, nullptr), L"URL:Orvell");
  EXPECT_EQ(UserText(kSchemeKey, L"URL Protocol"), L"");
  EXPECT_EQ(UserText(std::wstring(kSchemeKey) + L"\\DefaultIcon", nullptr),
            L"\"" + program + L"\",0");
  EXPECT_EQ(UserText(kSchemeCommandKey, nullptr), L"\"" + program + L"\" -- \"%1\"");
  EXPECT_EQ(UserText(kAppIdKey, L"DisplayName"), L"Orvell \u6E05\u5355");
  EXPECT_EQ(UserText(kAppIdKey, L"IconUri"), folder + L"\\orvell.ico");
  EXPECT_FALSE(IconImages(program).empty());
  EXPECT_EQ(ReadWholeFile(folder + L"\\orvell.ico").substr(0, 4), std::string("\0\0\1\0", 4));
  // The shortcut is made still (Wine keeps no application user model ID in it).
  std::optional<Shortcut> shortcut = ReadShortcut(ShortcutPath());
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->target, program);

  // Links opened as the shell opens them: the registered command with the
  // link in place of %1 (Wine's shell cannot open a scheme registered for
  // the user alone). Each reaches the running host as it stands, one
  // argument after "--": its quotes and spaces add no switch, a trailing
  // backslash keeps its place, Chinese text and escapes are unchanged.
  auto host = StartHiddenInTray(folder);
  const std::wstring links[] = {
      L"orvell://list/7?q=\"a b\" --background",
      L"orvell://open?path=C:\\dir\\",
      L"orvell://open?name=%E6%B8%85%20x&path=C:\\my dir\\",
      L"orvell://open?name=\u6E05\u5355 \u5DE5\u4F5C",
  };
  for (const std::wstring& link : links) {
    std::wstring command = *UserText(kSchemeCommandKey, nullptr);
    command.replace(command.find(L"%1"), 2, link);
    EXPECT_EQ(RunToEnd(command), 0u) << Utf8FromWide(link);
  }
  EXPECT_TRUE(host->WaitVisible());
  const std::vector<uint8_t> reply =
      host->Call(WindowCall("takeSecondStarts", flutter::EncodableValue()))
          .value_or(std::vector<uint8_t>());
  auto decoded =
      flutter::StandardMethodCodec::GetInstance().DecodeReply(reply.data(), reply.size());
  ASSERT_TRUE(decoded);
  const auto& starts = std::get<flutter::EncodableList>(decoded->result);
  ASSERT_EQ(starts.size(), std::size(links));
  for (size_t i = 0; i < starts.size(); ++i) {
    const auto& start = std::get<flutter::EncodableMap>(starts[i]);
    const auto& arguments =
        std::get<flutter::EncodableList>(start.at(flutter::EncodableValue("arguments")));
    std::vector<std::string> texts;
    for (const auto& argument : arguments) {
      texts.push_back(std::get<std::string>(argument));
    }
    EXPECT_EQ(texts, std::vector<std::string>({"--", Utf8FromWide(links[i])}));
  }
  EndHostsOf(folder);

  // An upgrade writes them again for the installed program.
  SetUserText(kSchemeCommandKey, nullptr, L"\"C:\\Other\\orvell.exe\" -- \"%1\"");
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  EXPECT_EQ(UserText(kSchemeCommandKey, nullptr), L"\"" + program + L"\" -- \"%1\"");

  // The uninstall removes them, and only while they are this installation's.
  ASSERT_EQ(QuietUninstall(), 0u);
  EXPECT_FALSE(UserText(kSchemeKey, nullptr));
  EXPECT_FALSE(UserText(kSchemeCommandKey, nullptr));
  EXPECT_FALSE(UserText(kAppIdKey, L"IconUri"));
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  SetUserText(kSchemeCommandKey, nullptr, L"\"C:\\Other\\orvell.exe\" -- \"%1\"");
  SetUserText(kAppIdKey, L"IconUri", L"C:\\Other\\orvell.ico");
  ASSERT_EQ(QuietUninstall(), 0u);
  EXPECT_EQ(UserText(kSchemeCommandKey, nullptr), L"\"C:\\Other\\orvell.exe\" -- \"%1\"");
  EXPECT_EQ(UserText(kAppIdKey, L"IconUri"), L"C:\\Other\\orvell.ico");
}

// A visible dialog box of the process, or null.
HWND DialogOf(DWORD process_id) {
  for (HWND window = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); window;
       window = FindWindowExW(nullptr, window, L"#32770", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id && IsWindowVisible(window)) {
      return window;
    }
  }
  return nullptr;
}

// Run as administrator (Wine runs every program elevated), the setup program
// first says for whom it installs; cancelled there, it ends with code 1 and
// nothing installed. With /S it goes on (every other case here).
TEST_F(PackageTest, SetupRunAsAdministratorWarnsFirst) {
  std::wstring command = L"\"" + setup_ + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &started));
  OwnedProcess setup(started);
  HWND box = nullptr;
  ASSERT_TRUE(WaitUntil([&]() { return (box = DialogOf(setup.id)) != nullptr; }, 30000));
  wchar_t text[1024] = L"";
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  EXPECT_NE(std::wstring(text).find(L"runs as administrator"), std::wstring::npos)
      << std::string(text, text + wcslen(text));
  EXPECT_NE(std::wstring(text).find(L"not for every user"), std::wstring::npos);
  PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  ASSERT_EQ(WaitForSingleObject(setup.process.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(setup.process.get(), &code);
  EXPECT_EQ(code, 1u);
  EXPECT_FALSE(Exists(DefaultInstallFolder()));
  EXPECT_FALSE(UninstallValue(L"DisplayName"));
}

TEST_F(PackageTest, StartAtSignInIsChosenAndKeptByUpgrades) {
  const std::wstring folder = DefaultInstallFolder();
  EXPECT_EQ(RunAndWait(setup_, L"/S /StartAtSignIn=maybe"), 2u);
  EXPECT_FALSE(Exists(folder + L"\\orvell.exe"));

  ASSERT_EQ(RunAndWait(setup_, L"/S /StartAtSignIn=0"), 0u);
  EXPECT_FALSE(RunValue());
  // An upgrade keeps "off".
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  EXPECT_FALSE(RunValue());

  // Asked for now: on, and a "switched off" mark in Windows' list is cleared.
  SwitchOffInWindowsList();
  ASSERT_EQ(RunAndWait(setup_, L"/S /StartAtSignIn=1"), 0u);
  EXPECT_EQ(RunValue(), StartupCommandOf(folder));
  ASSERT_TRUE(ApprovedEntry());
  EXPECT_EQ(ApprovedEntry()->at(0), 2);

  // The user switches it off in Windows' list; an upgrade keeps the value,
  // rewritten for the installed program, and the user's mark.
  const std::wstring spelled_otherwise = L"\"" + folder + L"\\ORVELL.EXE\"  --background";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kWindowsRunKey, kRunValueName, REG_SZ,
                            spelled_otherwise.c_str(),
                            static_cast<DWORD>((spelled_otherwise.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  SwitchOffInWindowsList();
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  EXPECT_EQ(RunValue(), StartupCommandOf(folder));
  ASSERT_TRUE(ApprovedEntry());
  EXPECT_EQ(ApprovedEntry()->at(0), 3);

  // Switched off by the setup: both go.
  ASSERT_EQ(RunAndWait(setup_, L"/S /StartAtSignIn=0"), 0u);
  EXPECT_FALSE(RunValue());
  EXPECT_FALSE(ApprovedEntry());
}

TEST_F(PackageTest, UpgradeBringsEndedHostsBackFromTheNewFiles) {
  ASSERT_EQ(RunAndWait(previous_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  ASSERT_EQ(ProductVersion(folder + L"\\orvell.exe"), previous_version_);
  ASSERT_TRUE(Exists(folder + L"\\data\\flutter_assets\\only-in-previous.txt"));

  // Hidden in the tray: it ends as its exit does, and a hidden host of the
  // new version takes its place.
  auto host = StartHiddenInTray(folder);
  // Moved while hidden: only the exit that the upgrade asks for saves this.
  SetWindowPos(host->window(), nullptr, 120, 90, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_EQ(ReadSetting(appdata_, L"left"), L"10");
  // The quick-add combination: the host that comes back registers it again.
  ASSERT_EQ(host->Call(WindowCall("setQuickAddHotkey", flutter::EncodableValue("Ctrl+Alt+N"))),
            kSuccess);

  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  // Gone before the setup program went on.
  ASSERT_FALSE(host->Running());
  EXPECT_EQ(host->WaitExit(), 0u) << "ended through its exit, not killed";
  EXPECT_EQ(ReadSetting(appdata_, L"left"), L"120");
  EXPECT_EQ(ReadSetting(appdata_, L"right"), L"1020");
  EXPECT_EQ(ProductVersion(folder + L"\\orvell.exe"), version_);
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), version_);
  // What the new bundle no longer has is gone; everything it has is there,
  // names in mixed case too.
  EXPECT_FALSE(Exists(folder + L"\\data\\flutter_assets\\only-in-previous.txt"));
  const std::vector<std::wstring> recorded = RecordedFiles(folder);
  EXPECT_GT(recorded.size(), 300u);
  for (const std::wstring& file : recorded) {
    EXPECT_TRUE(Exists(folder + L"\\" + file)) << file;
  }
  EXPECT_EQ(ReadWholeFile(folder + L"\\data\\flutter_assets\\README.txt"), "read me\n");
  EXPECT_EQ(
      std::find(recorded.begin(), recorded.end(), L"data\\flutter_assets\\only-in-previous.txt"),
      recorded.end());

  ASSERT_TRUE(WaitUntil([&]() { return HostsOf(folder).size() == 1; }, 15000));
  RunningHost back = HostsOf(folder).front();
  EXPECT_FALSE(back.visible);
  // Started through the desktop's shell, not as a child of the setup program
  // or its helper.
  EXPECT_EQ(ParentProgramOf(back.process_id), L"explorer.exe");
  EXPECT_TRUE(WaitUntil([&]() { return TrayIconExists(back.window); }, 15000));
  {
    PortClient client;
    const std::optional<std::vector<uint8_t>> reply =
        client
            .Deliver(FindViewWindow(back.window), "orvell/window",
                     WindowCall("getQuickAddHotkey", flutter::EncodableValue()))
            .reply;
    ASSERT_TRUE(reply.has_value());
    auto decoded =
        flutter::StandardMethodCodec::GetInstance().DecodeReply(reply->data(), reply->size());
    ASSERT_TRUE(decoded && decoded->kind == flutter::MethodReply::Kind::kSuccess);
    const auto* state = std::get_if<flutter::EncodableMap>(&decoded->result);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->at(flutter::EncodableValue("keys")), flutter::EncodableValue("Ctrl+Alt+N"));
    EXPECT_EQ(state->at(flutter::EncodableValue("active")), flutter::EncodableValue(true));
    // MOD_CONTROL | MOD_ALT, 'N': the host's, so nobody else's.
    EXPECT_FALSE(RegisterHotKey(nullptr, 7, 0x0003, 0x4E));
  }

  // Shown: a shown host comes back.
  PostMessageW(back.window, WM_COMMAND, kMenuShowMainWindow, 0);
  ASSERT_TRUE(WaitUntil([&]() { return IsWindowVisible(back.window) != FALSE; }, 15000));
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  EXPECT_FALSE(IsWindow(back.window));
  ASSERT_TRUE(WaitUntil(
      [&]() { return HostsOf(folder).size() == 1 && HostsOf(folder).front().visible; }, 15000));
  EndHostsOf(folder);
}

// Hosts on two settings files, one shown and one hidden: the setup ends
// both and starts the program again once, shown, since one was.
TEST_F(PackageTest, UpgradeBringsTheProgramBackShownWhenAnyHostWasShown) {
  ASSERT_EQ(RunAndWait(previous_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  TempDir other_settings;
  HostOptions other;
  other.environment[L"APPDATA"] = other_settings.path();
  auto hidden = StartHiddenInTray(folder, other);
  HostOptions shown_options;
  shown_options.executable = folder + L"\\orvell.exe";
  HostProcess shown(shown_options);
  ASSERT_NE(shown.WaitForWindow(), nullptr);
  ASSERT_TRUE(shown.WaitVisible());

  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  EXPECT_EQ(hidden->WaitExit(), 0u);
  EXPECT_EQ(shown.WaitExit(), 0u);
  EXPECT_EQ(ProductVersion(folder + L"\\orvell.exe"), version_);
  ASSERT_TRUE(WaitUntil(
      [&]() { return HostsOf(folder).size() == 1 && HostsOf(folder).front().visible; }, 15000));
  EndHostsOf(folder);
}

// An upgrade that stops part way (the entry in the list of installed apps
// cannot be written) still brings back the host that it ended, hidden as it
// was, from the files installed by then.
TEST_F(PackageTest, UpgradeThatStopsPartWayBringsTheHostsBack) {
  ASSERT_EQ(RunAndWait(previous_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  auto host = StartHiddenInTray(folder);
  {
    KeyWriteDenied entry(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvell");
    ASSERT_TRUE(entry.applied());
    EXPECT_EQ(RunAndWait(setup_, L"/S"), 3u);
  }
  EXPECT_EQ(host->WaitExit(), 0u);
  ASSERT_TRUE(WaitUntil([&]() { return HostsOf(folder).size() == 1; }, 15000));
  EXPECT_FALSE(HostsOf(folder).front().visible);
  EndHostsOf(folder);
}

// Every file under `folder` with its bytes.
std::map<std::wstring, std::string> FilesOf(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  for (const std::wstring& entry : FolderTree(folder)) {
    if (entry.back() != L'\\') {
      files[entry] = ReadWholeFile(folder + L"\\" + entry);
    }
  }
  return files;
}

// Bundles reshaped as an application's assets are when they are reorganised
// (the newer bundle: a folder of assets became a file, a file a folder, a
// name changed only in case, a file moved deeper) install in both
// directions, each leaving exactly its own files.
TEST_F(PackageTest, ReshapedBundlesInstallBothWays) {
  const std::wstring folder = DefaultInstallFolder();
  const std::wstring assets = folder + L"\\data\\flutter_assets";
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  ASSERT_TRUE(Exists(assets + L"\\assets\\set0\\group0\\image-40.png"));
  for (const bool newer : {true, false}) {
    SCOPED_TRACE(newer ? "to the reshaped bundle" : "and back");
    auto host = StartHiddenInTray(folder);
    ASSERT_EQ(RunAndWait(newer ? newer_ : setup_, newer ? L"/S" : L"/S /AllowDowngrade"), 0u);
    EXPECT_EQ(ProductVersion(folder + L"\\orvell.exe"), version_);
    EXPECT_EQ(UninstallValue(L"DisplayVersion"), newer ? newer_version_ : version_);
    std::vector<std::wstring> expected = RecordedFiles(folder);
    expected.push_back(L"installed-files.txt");
    expected.push_back(L"uninstall.exe");
    std::vector<std::wstring> present;
    for (const auto& [path, bytes] : FilesOf(folder)) {
      present.push_back(path);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(present, expected);
    EXPECT_EQ(ReadWholeFile(assets + L"\\assets\\set0\\group0"), newer ? "now a file\n" : "");
    EXPECT_EQ(ReadWholeFile(assets + L"\\README.txt\\part.txt"), newer ? "now in a folder\n" : "");
    EXPECT_EQ(ReadWholeFile(assets + L"\\README.txt"), newer ? "" : "read me\n");
    // The host came back.
    ASSERT_TRUE(WaitUntil([&]() { return HostsOf(folder).size() == 1; }, 15000));
    EndHostsOf(folder);
  }
}

// The swap stopped on the way (a folder of the user's where the new version
// puts a file): the installed version stays byte for byte, and its host comes
// back.
TEST_F(PackageTest, UpgradeWhoseSwapFailsLeavesTheInstalledVersionAsItWas) {
  ASSERT_EQ(RunAndWait(previous_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  CreateDirectoryW((folder + L"\\data\\flutter_assets\\assets").c_str(), nullptr);
  CreateDirectoryW((folder + L"\\data\\flutter_assets\\assets\\set1").c_str(), nullptr);
  // "image-1.png" is a file of the new version.
  CreateDirectoryW((folder + L"\\data\\flutter_assets\\assets\\set1\\group1").c_str(), nullptr);
  CreateDirectoryW((folder + L"\\data\\flutter_assets\\assets\\set1\\group1\\image-1.png").c_str(),
                   nullptr);
  WriteWholeFile(folder + L"\\data\\flutter_assets\\assets\\set1\\group1\\image-1.png\\mine.txt",
                 "mine");
  const std::map<std::wstring, std::string> before = FilesOf(folder);
  const std::optional<std::wstring> entry = UninstallValue(L"DisplayVersion");
  auto host = StartHiddenInTray(folder);
  EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
  EXPECT_EQ(host->WaitExit(), 0u);
  EXPECT_EQ(FilesOf(folder), before);
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), entry);
  // Nothing staged is left beside the installation.
  for (const std::wstring& entry : FolderTree(folder.substr(0, folder.rfind(L'\\')))) {
    EXPECT_EQ(entry.rfind(L"Orvell\\", 0), 0u) << std::string(entry.begin(), entry.end());
  }
  ASSERT_TRUE(WaitUntil([&]() { return HostsOf(folder).size() == 1; }, 15000));
  EXPECT_FALSE(HostsOf(folder).front().visible);
  EndHostsOf(folder);
}

// A damaged record (gone, or with lines that name no file) means the
// installation needs repair: the setup installs over it.
TEST_F(PackageTest, UpgradeOverADamagedRecordRepairsTheInstallation) {
  const std::wstring folder = DefaultInstallFolder();
  for (const char* record : {"", "\xEF\xBB\xBF   \r\ndata\\.\r\n..\\x\r\n"}) {
    SCOPED_TRACE(*record ? "damaged lines" : "no record");
    ASSERT_EQ(RunAndWait(previous_, L"/S /AllowDowngrade"), 0u);
    if (*record) {
      WriteWholeFile(folder + L"\\installed-files.txt", record);
    } else {
      ASSERT_TRUE(DeleteFileW((folder + L"\\installed-files.txt").c_str()));
    }
    ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
    EXPECT_EQ(ProductVersion(folder + L"\\orvell.exe"), version_);
    for (const std::wstring& file : RecordedFiles(folder)) {
      EXPECT_TRUE(Exists(folder + L"\\" + file)) << std::string(file.begin(), file.end());
    }
    EXPECT_GT(RecordedFiles(folder).size(), 300u);
  }
}

TEST_F(PackageTest, UpgradeThatCannotGoOnChangesNothing) {
  ASSERT_EQ(RunAndWait(previous_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  auto unchanged = [&]() {
    EXPECT_EQ(ProductVersion(folder + L"\\orvell.exe"), previous_version_);
    EXPECT_EQ(UninstallValue(L"DisplayVersion"), previous_version_);
    EXPECT_TRUE(Exists(folder + L"\\data\\flutter_assets\\only-in-previous.txt"));
  };

  // A host that does not answer is not ended, and the setup says so.
  {
    auto host = StartHiddenInTray(folder);
    SuspendedThread hung_thread(host->window());
    ASSERT_TRUE(hung_thread.suspended());
    EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
    EXPECT_TRUE(host->Running());
    unchanged();
    hung_thread.Resume();
    PostMessageW(host->window(), WM_COMMAND, kMenuExit, 0);
    EXPECT_EQ(host->WaitExit(), 0u);
  }

  // A file that another program holds: the host that was ended for the
  // upgrade comes back, hidden as it was, from the unchanged files.
  {
    auto host = StartHiddenInTray(folder);
    HeldFile held(folder + L"\\data\\icudtl.dat");
    ASSERT_TRUE(held.held());
    EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
    EXPECT_EQ(host->WaitExit(), 0u);
    unchanged();
    ASSERT_TRUE(WaitUntil([&]() { return HostsOf(folder).size() == 1; }, 15000));
    EXPECT_FALSE(HostsOf(folder).front().visible);
    EndHostsOf(folder);
  }

  // The installation's own files, which no bundle lists, count too.
  for (const wchar_t* own : {L"uninstall.exe", L"installed-files.txt"}) {
    SCOPED_TRACE(testing::Message() << std::string(own, own + wcslen(own)));
    const std::string before = ReadWholeFile(folder + L"\\" + own);
    HeldFile held(folder + L"\\" + own);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
    unchanged();
    held.Release();
    EXPECT_EQ(ReadWholeFile(folder + L"\\" + own), before);
  }

  // One of two hosts does not answer: the one that ended comes back, hidden
  // as it was, and the hung one is left as it is.
  {
    auto ended = StartHiddenInTray(folder);
    TempDir other_settings;
    HostOptions other;
    other.environment[L"APPDATA"] = other_settings.path();
    auto hung = StartHiddenInTray(folder, other);
    SuspendedThread hung_thread(hung->window());
    ASSERT_TRUE(hung_thread.suspended());
    EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
    EXPECT_EQ(ended->WaitExit(), 0u);
    EXPECT_TRUE(hung->Running());
    unchanged();
    ASSERT_TRUE(WaitUntil([&]() { return HostsOf(folder).size() == 2; }, 15000));
    for (const RunningHost& host : HostsOf(folder)) {
      EXPECT_FALSE(host.visible);
    }
    hung_thread.Resume();
    EndHostsOf(folder);
  }

  // A file of the older version that the new one no longer has counts too.
  {
    HeldFile held(folder + L"\\data\\flutter_assets\\only-in-previous.txt");
    ASSERT_TRUE(held.held());
    EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
    unchanged();
  }

  // A newer version is installed: the older one is refused, unless asked for.
  ASSERT_EQ(RunAndWait(newer_, L"/S"), 0u);
  EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), newer_version_);
  EXPECT_EQ(RunAndWait(setup_, L"/S /AllowDowngrade"), 0u);
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), version_);
}

// The current user's SID as text ("S-1-5-21-...").
std::wstring UserSid() {
  HANDLE opened = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened);
  UniqueHandle token(opened);
  BYTE user[256];
  DWORD size = sizeof(user);
  wchar_t* text = nullptr;
  if (!GetTokenInformation(token.get(), TokenUser, user, size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) {
    return std::wstring();
  }
  LocalMemory<wchar_t> owned(text);
  return text;
}

TEST_F(PackageTest, SetupThatCannotInstallSaysSo) {
  const std::wstring folder = DefaultInstallFolder();
  const std::wstring other = L"C:\\Elsewhere\\Orvell";

  // A folder that the installer rejects.
  EXPECT_EQ(RunAndWait(setup_, L"/S /D=C:\\"), 2u);
  EXPECT_EQ(RunAndWait(setup_, L"/S /D=relative\\folder"), 2u);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(UninstallValue(L"DisplayName"));

  // Another setup program of this user is running, in this session or
  // another (the lock is named for the user, in the global namespace).
  {
    ASSERT_FALSE(UserSid().empty());
    UniqueHandle running(
        CreateMutexW(nullptr, FALSE, (L"Global\\OrvellSetup-" + UserSid()).c_str()));
    EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
    running.reset();
    EXPECT_FALSE(Exists(folder));
  }
  // The lock of a setup run as administrator is closed to a normal run,
  // which gets "access denied" for it: another setup runs all the same.
  {
    ClosedToEveryone closed;
    UniqueHandle running(
        CreateMutexW(&closed.attributes, FALSE, (L"Global\\OrvellSetup-" + UserSid()).c_str()));
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
    running.reset();
    EXPECT_FALSE(Exists(folder));
  }

  // A file that cannot be put in place (a file of the user's named "data"
  // where the bundle's folder goes): a fresh install that fails leaves
  // nothing of itself, neither beside the folder nor in it, and no entry.
  CreateDirectoryW(L"C:\\Elsewhere", nullptr);
  CreateDirectoryW(other.c_str(), nullptr);
  WriteWholeFile(other + L"\\data", "mine");
  EXPECT_EQ(RunAndWait(setup_, L"/S /D=" + other), 2u);
  EXPECT_FALSE(UninstallValue(L"DisplayName"));
  EXPECT_EQ(ReadWholeFile(other + L"\\data"), "mine");
  EXPECT_EQ(FolderTree(L"C:\\Elsewhere"),
            (std::vector<std::wstring>{L"Orvell\\", L"Orvell\\data"}));

  // One installation per user: a second folder is refused with nothing
  // changed.
  const std::wstring second = L"C:\\Elsewhere\\Second";
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  EXPECT_EQ(RunAndWait(setup_, L"/S /D=" + second), 2u);
  EXPECT_FALSE(Exists(second));
  EXPECT_EQ(UninstallValue(L"InstallLocation"), folder);
}

// A setup program whose helper cannot be started part way through (removed
// from the temporary folder, quarantined; here it renames itself away after
// one command): a step that never ran is no step that succeeded. Before the
// swap, the setup stops with code 2 and nothing of it is left (no folder
// level it made, on a fresh install; the installed version byte for byte);
// after it, with code 3 and the new files in place.
TEST_F(PackageTest, StepThatCouldNotStartIsAFailure) {
  const std::wstring setup = Environment(L"ORVELL_SETUP_VANISHING_HELPER");
  ASSERT_FALSE(setup.empty()) << "package_test.sh sets ORVELL_SETUP_VANISHING_HELPER";
  const std::wstring folder = DefaultInstallFolder();
  SetEnvironmentVariableW(L"ORVELL_VANISH_AFTER", L"check");
  // Into a folder two levels below any there: the setup removes every level
  // it made.
  EXPECT_EQ(RunAndWait(setup, L"/S /D=C:\\Levels\\Two\\Orvell"), 2u);
  EXPECT_FALSE(Exists(L"C:\\Levels"));
  EXPECT_EQ(RunAndWait(setup, L"/S"), 2u);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(UninstallValue(L"DisplayName"));
  EXPECT_FALSE(Exists(ShortcutPath()));
  EXPECT_FALSE(RunValue());

  ASSERT_EQ(RunAndWait(previous_, L"/S"), 0u);
  const std::map<std::wstring, std::string> installed = FilesOf(folder);
  EXPECT_EQ(RunAndWait(setup, L"/S"), 2u);
  EXPECT_TRUE(FilesOf(folder) == installed) << "the installed files changed";
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), previous_version_);

  SetEnvironmentVariableW(L"ORVELL_VANISH_AFTER", L"swap");
  EXPECT_EQ(RunAndWait(setup, L"/S"), 3u);
  EXPECT_TRUE(Exists(folder + L"\\orvell.exe"));
  SetEnvironmentVariableW(L"ORVELL_VANISH_AFTER", nullptr);
}

// The running processes of the program file `name`.
std::vector<DWORD> ProcessesNamed(const wchar_t* name) {
  std::vector<DWORD> found;
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) {
      found.push_back(entry.th32ProcessID);
    }
  }
  return found;
}

// What a swap leaves in the installation folder while it runs, and after a
// crash: none of it may stay once a setup has finished.
bool AnythingOfTheSwap(const std::wstring& folder) {
  return Exists(folder + L"\\.orvell-staging") || Exists(folder + L"\\.orvell-backup") ||
         Exists(folder + L"\\.orvell-journal");
}

// An upgrade ended in the middle of its swap, as a crash or Task Manager
// ends it: its helper alone (the setup goes on, undoes the swap from the
// journal and says so: code 2, the installed version byte for byte), or the
// whole setup (the next setup finds the journal, undoes the half swap and
// installs; or the uninstaller finds it, undoes it and removes the
// installed version). Nothing stays beside the installation, and an
// uninstall removes everything.
TEST_F(PackageTest, SetupEndedInTheMiddleOfItsSwapIsUndoneByTheNext) {
  const std::wstring folder = DefaultInstallFolder();
  const std::wstring journal = folder + L"\\.orvell-journal";
  enum class Then { kSetupGoesOn, kNextSetup, kUninstall };
  for (const Then then : {Then::kSetupGoesOn, Then::kNextSetup, Then::kUninstall}) {
    const bool whole_setup = then != Then::kSetupGoesOn;
    SCOPED_TRACE(!whole_setup               ? "the helper ended"
                 : then == Then::kNextSetup ? "the whole setup ended, then a setup"
                                            : "the whole setup ended, then an uninstall");
    ASSERT_EQ(RunAndWait(previous_, L"/S"), 0u);
    const std::map<std::wstring, std::string> installed = FilesOf(folder);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    std::wstring command = L"\"" + newer_ + L"\" /S";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &started));
    OwnedProcess setup(started);
    // Ended part way: 100 steps in, of the several hundred of this upgrade.
    ASSERT_TRUE(WaitUntil(
        [&]() {
          const std::string text = ReadWholeFile(journal);
          return std::count(text.begin(), text.end(), '\n') >= 100;
        },
        60000));
    if (whole_setup) {
      TerminateProcess(setup.process.get(), 9);
    }
    for (DWORD id : ProcessesNamed(L"setup_helper.exe")) {
      UniqueHandle helper(OpenProcess(PROCESS_TERMINATE, FALSE, id));
      TerminateProcess(helper.get(), 9);
    }
    ASSERT_EQ(WaitForSingleObject(setup.process.get(), 60000), WAIT_OBJECT_0);
    const std::string at_end = ReadWholeFile(journal);
    ASSERT_EQ(at_end.find("\ndone\n"), std::string::npos) << "the swap had ended already";
    if (!whole_setup) {
      DWORD code = 0;
      GetExitCodeProcess(setup.process.get(), &code);
      EXPECT_EQ(code, 2u);
      EXPECT_TRUE(FilesOf(folder) == installed) << "the installed version changed";
      EXPECT_EQ(UninstallValue(L"DisplayVersion"), previous_version_);
      EXPECT_FALSE(AnythingOfTheSwap(folder));
      continue;
    }
    ASSERT_TRUE(Exists(journal));
    // Everything of the half swap is in the installation folder, nothing
    // beside it (a folder's parent may be a drive's root, closed to the user).
    for (const std::wstring& entry : FolderTree(folder.substr(0, folder.rfind(L'\\')))) {
      EXPECT_EQ(entry.rfind(L"Orvell\\", 0), 0u) << Utf8FromWide(entry);
    }
    if (then == Then::kUninstall) {
      ASSERT_EQ(QuietUninstall(), 0u);
      // The uninstaller's own file goes once it has ended.
      EXPECT_TRUE(WaitUntil([&]() { return !Exists(folder); }, 15000));
      EXPECT_FALSE(AnythingOfTheSwap(folder));
      EXPECT_FALSE(UninstallValue(L"DisplayName"));
      continue;
    }
    ASSERT_EQ(RunAndWait(newer_, L"/S"), 0u);
    EXPECT_EQ(UninstallValue(L"DisplayVersion"), newer_version_);
    std::set<std::wstring> expected = {L"uninstall.exe", L"installed-files.txt"};
    for (const std::wstring& file : RecordedFiles(folder)) {
      expected.insert(file);
    }
    std::set<std::wstring> present;
    for (const auto& entry : FilesOf(folder)) {
      present.insert(entry.first);
    }
    EXPECT_TRUE(present == expected) << present.size() << " files for " << expected.size();
    EXPECT_FALSE(AnythingOfTheSwap(folder));
    ASSERT_EQ(QuietUninstall(), 0u);
    EXPECT_TRUE(WaitUntil([&]() { return !Exists(folder); }, 15000));
    EXPECT_FALSE(AnythingOfTheSwap(folder));
  }
}

// The entry of an older installation whose folder was deleted by hand: a
// new install goes on, into that folder or one it is given, and the entry
// then names the installed program.
TEST_F(PackageTest, EntryOfAnInstallationWhoseFolderIsGoneDoesNotBlockAnInstall) {
  const struct {
    const wchar_t* gone;
    std::wstring arguments;
  } cases[] = {
      {L"C:\\Gone\\Orvell", L"/S"},
      {L"C:\\Gone Too\\Orvell", L"/S /D=" + DefaultInstallFolder()},
  };
  for (const auto& c : cases) {
    const std::wstring gone = c.gone;
    SCOPED_TRACE(testing::Message() << std::string(gone.begin(), gone.end()));
    for (const auto& [name, value] :
         {std::pair{L"DisplayName", std::wstring(kProductName)},
          std::pair{L"DisplayVersion", previous_version_}, std::pair{L"InstallLocation", gone},
          std::pair{L"UninstallString", L"\"" + gone + L"\\uninstall.exe\" _?=" + gone}}) {
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUninstallKey, name, REG_SZ, value.c_str(),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
    ASSERT_EQ(RunAndWait(setup_, c.arguments), 0u);
    const std::optional<std::wstring> installed = UninstallValue(L"InstallLocation");
    ASSERT_TRUE(installed);
    EXPECT_TRUE(Exists(*installed + L"\\orvell.exe")) << *installed;
    EXPECT_EQ(UninstallValue(L"DisplayVersion"), version_);
    EXPECT_TRUE(Exists(ShortcutPath()));
  }
  EXPECT_EQ(UninstallValue(L"InstallLocation"), DefaultInstallFolder());
}

// Where Windows has no long paths (Wine says so too), a folder that would
// give a file of the installation a path of 260 characters or more is
// refused before anything is touched; one character less installs.
TEST_F(PackageTest, FolderThatWouldMakeAPathTooLongIsRefusedUpFront) {
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  size_t longest = wcslen(L"installed-files.txt");
  for (const std::wstring& file : RecordedFiles(DefaultInstallFolder())) {
    longest = std::max(longest, file.size());
  }
  ASSERT_EQ(QuietUninstall(), 0u);
  // "C:\aaa...": a folder of `length` characters.
  auto folder_of_length = [](size_t length) { return L"C:\\" + std::wstring(length - 3, L'a'); };
  // The longest path is the staging folder's, in the folder:
  // "<folder>\.orvell-staging\<path>".
  const size_t staging = wcslen(L"\\.orvell-staging");
  const std::wstring too_long = folder_of_length(260 - 1 - longest - staging);
  EXPECT_EQ(RunAndWait(setup_, L"/S /D=" + too_long), 2u);
  EXPECT_FALSE(Exists(too_long));
  EXPECT_FALSE(UninstallValue(L"DisplayName"));
  // Also where Windows has long paths on: Orvell's programs are not made
  // for them.
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                            0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  UniqueKey file_system(opened);
  const DWORD on = 1;
  ASSERT_EQ(RegSetValueExW(file_system.get(), L"LongPathsEnabled", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&on), sizeof(on)),
            ERROR_SUCCESS);
  EXPECT_EQ(RunAndWait(setup_, L"/S /D=" + too_long), 2u);
  EXPECT_FALSE(Exists(too_long));
  const std::wstring fits = folder_of_length(259 - 1 - longest - staging);
  EXPECT_EQ(RunAndWait(setup_, L"/S /D=" + fits), 0u);
  EXPECT_TRUE(Exists(fits + L"\\orvell.exe"));
  EXPECT_EQ(UninstallValue(L"InstallLocation"), fits);

  // The installed version's files go to the backup folder during an upgrade:
  // a path of its record that would not fit there refuses the upgrade.
  const std::string old_path = "data\\" + std::string(longest, 'x');
  WriteWholeFile(fits + L"\\installed-files.txt",
                 ReadWholeFile(fits + L"\\installed-files.txt") + old_path + "\r\n");
  const std::map<std::wstring, std::string> with_line = FilesOf(fits);
  EXPECT_EQ(RunAndWait(setup_, L"/S"), 2u);
  EXPECT_TRUE(FilesOf(fits) == with_line) << "the installation changed";
}

TEST_F(PackageTest, UninstallRemovesWhatTheInstallMadeAndKeepsTheSettings) {
  // Into a folder of the user's choice, with a file of the user's in it.
  const std::wstring folder = L"C:\\Orvell Programs\\Orvell";
  CreateDirectoryW(L"C:\\Orvell Programs", nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  WriteWholeFile(folder + L"\\notes.txt", "mine");
  ASSERT_EQ(RunAndWait(setup_, L"/S /D=" + folder), 0u);
  ASSERT_TRUE(Exists(folder + L"\\orvell.exe"));
  ASSERT_EQ(UninstallValue(L"InstallLocation"), folder);
  const std::vector<std::wstring> recorded = RecordedFiles(folder);
  ASSERT_FALSE(recorded.empty());

  // A record that names a file outside the folder names no file of the
  // installation; a byte-order mark, as an editor writes one, is no part of
  // the first name.
  WriteWholeFile(L"C:\\Orvell Programs\\outside.txt", "mine too");
  WriteWholeFile(
      folder + L"\\installed-files.txt",
      "\xEF\xBB\xBF" + ReadWholeFile(folder + L"\\installed-files.txt") + "..\\outside.txt\r\n");

  // A host whose engine takes its time to end, with the user's settings.
  HostOptions slow;
  slow.environment[L"FLUTTER_STANDIN_SHUTDOWN_MS"] = L"3000";
  auto host = StartHiddenInTray(folder, slow);
  const std::wstring settings = SettingsPath(appdata_);
  ASSERT_TRUE(Exists(settings));
  // Switched off in Windows' list.
  SwitchOffInWindowsList();

  // A file in use: nothing is removed, the program stays uninstallable, and
  // the host that the uninstall ended comes back as it was (in the tray).
  {
    HeldFile held(folder + L"\\" + recorded.back());
    ASSERT_TRUE(held.held());
    EXPECT_EQ(QuietUninstall(), 2u);
    EXPECT_TRUE(UninstallValue(L"DisplayName"));
    EXPECT_TRUE(Exists(ShortcutPath()));
    for (const std::wstring& file : recorded) {
      EXPECT_TRUE(Exists(folder + L"\\" + file)) << file;
    }
    EXPECT_TRUE(Exists(folder + L"\\uninstall.exe"));
  }
  ASSERT_TRUE(WaitUntil([&]() { return !host->Running(); }, 15000));
  EXPECT_TRUE(WaitUntil(
      [&]() { return HostsOf(folder).size() == 1 && !HostsOf(folder).front().visible; }, 15000));
  EndHostsOf(folder);
  host = StartHiddenInTray(folder, slow);

  // The entry's command returns when the uninstall is done, with its code.
  const std::vector<std::wstring> temp_before = TempEntries();
  ASSERT_EQ(QuietUninstall(), 0u);
  EXPECT_FALSE(host->Running()) << "the host ended before the files went";
  EXPECT_EQ(host->WaitExit(), 0u);
  EXPECT_FALSE(UninstallValue(L"DisplayName"));
  EXPECT_FALSE(RunValue());
  EXPECT_FALSE(ApprovedEntry());
  for (const std::wstring& file : recorded) {
    EXPECT_FALSE(Exists(folder + L"\\" + file)) << file;
  }
  for (const wchar_t* file : {L"data", L"installed-files.txt"}) {
    EXPECT_FALSE(Exists(folder + L"\\" + file)) << file;
  }
  // The uninstaller goes as soon as it has ended, and nothing of the
  // uninstall stays in the temporary folder.
  EXPECT_TRUE(WaitUntil([&]() { return !Exists(folder + L"\\uninstall.exe"); }, 15000));
  EXPECT_EQ(NewInTempFolder(temp_before), std::vector<std::wstring>{});
  EXPECT_FALSE(Exists(ShortcutPath()));
  // Hosts that the uninstall ended stay ended.
  EXPECT_TRUE(HostsOf(folder).empty());
  // Only what the install made is gone: the user's file and settings stay.
  EXPECT_EQ(ReadWholeFile(folder + L"\\notes.txt"), "mine");
  EXPECT_EQ(ReadWholeFile(L"C:\\Orvell Programs\\outside.txt"), "mine too");
  EXPECT_TRUE(Exists(settings));
  EXPECT_EQ(ReadSetting(appdata_, L"remember"), L"1");
}

// Started directly, not through the entry's command, the uninstaller runs
// from a copy of itself in the temporary folder: that copy goes too.
TEST_F(PackageTest, UninstallerStartedDirectlyLeavesNothingInTheTemporaryFolder) {
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  const std::vector<std::wstring> temp_before = TempEntries();
  EXPECT_EQ(RunAndWait(folder + L"\\uninstall.exe", L"/S"), 0u);
  // The copy runs on after the program started has ended.
  EXPECT_TRUE(WaitUntil([&]() { return !UninstallValue(L"DisplayName"); }, 30000));
  EXPECT_TRUE(WaitUntil([&]() { return !Exists(folder); }, 30000));
  EXPECT_EQ(NewInTempFolder(temp_before), std::vector<std::wstring>{});
}

// Parts that the uninstall cannot remove (the shortcut held open by another
// program, the Run value in a key closed to writing) are no success: code 3,
// and everything else is removed all the same.
TEST_F(PackageTest, UninstallThatLeavesPartsSaysSo) {
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  ASSERT_TRUE(RunValue());
  {
    HeldFile shortcut(ShortcutPath());
    ASSERT_TRUE(shortcut.held());
    KeyWriteDenied run_key(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    ASSERT_TRUE(run_key.applied());
    EXPECT_EQ(QuietUninstall(), 3u);
  }
  EXPECT_TRUE(Exists(ShortcutPath()));
  EXPECT_EQ(RunValue(), StartupCommandOf(folder));
  EXPECT_FALSE(UninstallValue(L"DisplayName"));
  EXPECT_FALSE(Exists(folder + L"\\orvell.exe"));
}

TEST_F(PackageTest, UninstallerOfAnotherFolderLeavesTheInstallationsEntry) {
  // A copy of the uninstaller left in another folder (a stale installation
  // whose files were moved by hand) leaves the real one's entry and shortcut.
  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  const std::wstring stale = L"C:\\Stale";
  CreateDirectoryW(stale.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW((folder + L"\\uninstall.exe").c_str(), (stale + L"\\uninstall.exe").c_str(),
                        FALSE));
  EXPECT_EQ(RunToEnd(L"\"" + stale + L"\\uninstall.exe\" /S _?=" + stale), 0u);
  EXPECT_TRUE(WaitUntil([&]() { return !Exists(stale); }, 15000));
  EXPECT_EQ(UninstallValue(L"InstallLocation"), folder);
  EXPECT_TRUE(Exists(ShortcutPath()));
  EXPECT_EQ(RunValue(), StartupCommandOf(folder));
  EXPECT_TRUE(Exists(folder + L"\\orvell.exe"));
}

}  // namespace
}  // namespace orvell
