// The setup program under Wine, as a user and a deployment script use it:
// silent install, upgrade over a running host, uninstall. package_test.sh
// runs each case on a fresh prefix and names the setup programs in
// ORVELL_SETUP and ORVELL_SETUP_PREVIOUS.

#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "host_contract.h"
#include "host_process.h"

namespace orvell {
namespace {

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvell";
constexpr wchar_t kProductName[] = L"Orvell \u6E05\u5355";

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
    result = path;
  }
  CoTaskMemFree(path);
  return result;
}

std::wstring DefaultInstallFolder() {
  return KnownFolder(FOLDERID_LocalAppData) + L"\\Programs\\Orvell";
}

std::wstring ShortcutPath() {
  return KnownFolder(FOLDERID_Programs) + L"\\" + kProductName + L".lnk";
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs a program with `arguments` and waits for it; its exit code.
std::optional<DWORD> RunAndWait(const std::wstring& program, const std::wstring& arguments) {
  std::wstring command_line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION information{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &information)) {
    return std::nullopt;
  }
  CloseHandle(information.hThread);
  std::optional<DWORD> code;
  if (WaitUntil([&]() { return WaitForSingleObject(information.hProcess, 0) == WAIT_OBJECT_0; },
                120000)) {
    DWORD value = 0;
    GetExitCodeProcess(information.hProcess, &value);
    code = value;
  }
  CloseHandle(information.hProcess);
  return code;
}

std::optional<std::wstring> UninstallValue(const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

std::optional<DWORD> UninstallNumber(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

struct Shortcut {
  std::wstring target;
  std::wstring icon;
  int icon_index = -1;
};

std::optional<Shortcut> ReadShortcut(const std::wstring& path) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  std::optional<Shortcut> result;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t target[MAX_PATH] = L"";
      wchar_t icon[MAX_PATH] = L"";
      Shortcut shortcut;
      link->GetPath(target, MAX_PATH, nullptr, 0);
      link->GetIconLocation(icon, MAX_PATH, &shortcut.icon_index);
      shortcut.target = target;
      shortcut.icon = icon;
      result = shortcut;
    }
    file->Release();
  }
  link->Release();
  return result;
}

// "a.b.c+d" from a program's version block, in the string table of its
// first translation.
std::wstring ProductVersion(const std::wstring& program) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(program.c_str(), &handle);
  std::vector<BYTE> data(size);
  if (size == 0 || !GetFileVersionInfoW(program.c_str(), 0, size, data.data())) {
    return std::wstring();
  }
  WORD* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < 4) {
    return std::wstring();
  }
  wchar_t key[64];
  swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", translation[0], translation[1]);
  wchar_t* text = nullptr;
  if (!VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&text), &length)) {
    return std::wstring();
  }
  return std::wstring(text);
}

// The installed host, started with a settings folder of the test's own,
// hidden in the tray at a known place.
std::unique_ptr<HostProcess> StartHiddenInTray(const std::wstring& folder,
                                               const std::wstring& appdata) {
  HostOptions options;
  options.executable = folder + L"\\orvell.exe";
  options.environment[L"APPDATA"] = appdata;
  auto host = std::make_unique<HostProcess>(options);
  EXPECT_NE(host->WaitForWindow(), nullptr) << host->Stderr();
  EXPECT_TRUE(host->WaitVisible());
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(host->WaitVisible(false));
  return host;
}

class PackageTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    setup_ = Environment(L"ORVELL_SETUP");
    ASSERT_FALSE(setup_.empty()) << "ORVELL_SETUP names the setup program";
  }
  void TearDown() override { CoUninitialize(); }

  std::wstring setup_;
};

TEST_F(PackageTest, SilentInstall) {
  // The setup program has a version block and the application icon of its own.
  EXPECT_EQ(ProductVersion(setup_), L"0.1.0+1");
  EXPECT_GE(ExtractIconExW(setup_.c_str(), -1, nullptr, nullptr, 0), 1u);

  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  for (const wchar_t* file :
       {L"orvell.exe", L"flutter_windows.dll", L"flutter_secure_storage_windows_plugin.dll",
        L"flutter_timezone_plugin.dll", L"data\\icudtl.dat", L"data\\app.so",
        L"data\\flutter_assets", L"uninstall.exe"}) {
    EXPECT_TRUE(Exists(folder + L"\\" + file)) << folder << L"\\" << file;
  }

  std::optional<Shortcut> shortcut = ReadShortcut(ShortcutPath());
  ASSERT_TRUE(shortcut) << ShortcutPath();
  EXPECT_EQ(shortcut->target, folder + L"\\orvell.exe");
  EXPECT_EQ(shortcut->icon, folder + L"\\orvell.exe");
  EXPECT_EQ(shortcut->icon_index, 0);

  EXPECT_EQ(UninstallValue(L"DisplayName"), kProductName);
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), L"0.1.0+1");
  EXPECT_EQ(UninstallValue(L"Publisher"), L"Orvell");
  EXPECT_EQ(UninstallValue(L"DisplayIcon"), folder + L"\\orvell.exe,0");
  EXPECT_EQ(UninstallValue(L"InstallLocation"), folder);
  EXPECT_EQ(UninstallValue(L"UninstallString"), L"\"" + folder + L"\\uninstall.exe\"");
  EXPECT_EQ(UninstallValue(L"QuietUninstallString"), L"\"" + folder + L"\\uninstall.exe\" /S");
  // The bundle is about 4 MiB.
  EXPECT_GT(UninstallNumber(L"EstimatedSize").value_or(0), 1024u);

  // The installed host starts from the shortcut's target and shows its window.
  TempDir appdata;
  HostOptions options;
  options.executable = shortcut->target;
  options.environment[L"APPDATA"] = appdata.path();
  HostProcess host(options);
  ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
  EXPECT_TRUE(host.WaitVisible());
  PostMessageW(host.window(), WM_COMMAND, 1002, 0);
  EXPECT_EQ(host.WaitExit(), 0u);
}

TEST_F(PackageTest, UpgradeEndsTheRunningHostAsItsExitDoesAndKeepsItsSettings) {
  const std::wstring previous = Environment(L"ORVELL_SETUP_PREVIOUS");
  ASSERT_FALSE(previous.empty()) << "ORVELL_SETUP_PREVIOUS names the older setup program";
  ASSERT_EQ(RunAndWait(previous, L"/S"), 0u);
  const std::wstring folder = DefaultInstallFolder();
  ASSERT_EQ(ProductVersion(folder + L"\\orvell.exe"), L"0.0.9+1");

  TempDir appdata;
  auto host = StartHiddenInTray(folder, appdata.path());
  // Moved while hidden: only the exit that the upgrade asks for saves this.
  SetWindowPos(host->window(), nullptr, 120, 90, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_EQ(ReadSetting(appdata.path(), L"left"), L"10");

  ASSERT_EQ(RunAndWait(setup_, L"/S"), 0u);
  EXPECT_EQ(host->WaitExit(), 0u) << "ended through its exit, not killed";
  EXPECT_FALSE(TrayIconExists(host->window()));
  EXPECT_EQ(ReadSetting(appdata.path(), L"left"), L"120");
  EXPECT_EQ(ReadSetting(appdata.path(), L"right"), L"1020");
  EXPECT_EQ(ProductVersion(folder + L"\\orvell.exe"), L"0.1.0+1");
  EXPECT_EQ(UninstallValue(L"DisplayVersion"), L"0.1.0+1");
}

TEST_F(PackageTest, UninstallRemovesWhatTheInstallMadeAndKeepsTheSettings) {
  // Into a folder of the user's choice, with a file of the user's in it.
  const std::wstring folder = L"C:\\Orvell Programs\\Orvell";
  CreateDirectoryW(L"C:\\Orvell Programs", nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  WriteFileBytes(folder + L"\\notes.txt", "mine");
  ASSERT_EQ(RunAndWait(setup_, L"/S /D=" + folder), 0u);
  ASSERT_TRUE(Exists(folder + L"\\orvell.exe"));
  ASSERT_EQ(UninstallValue(L"InstallLocation"), folder);

  TempDir appdata;
  auto host = StartHiddenInTray(folder, appdata.path());
  const std::wstring settings = SettingsPath(appdata.path());
  ASSERT_TRUE(Exists(settings));

  // Start at sign-in switched on in the app, and switched off in Windows' list.
  const std::wstring command = L"\"" + folder + L"\\orvell.exe\" " + kBackgroundSwitch;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName, REG_SZ, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const BYTE switched_off[12] = {3};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kRunValueName, REG_BINARY,
                            switched_off, sizeof(switched_off)),
            ERROR_SUCCESS);
  auto value_exists = [](const wchar_t* key) {
    return RegGetValueW(HKEY_CURRENT_USER, key, kRunValueName, RRF_RT_ANY, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
  };

  std::optional<std::wstring> quiet = UninstallValue(L"QuietUninstallString");
  ASSERT_TRUE(quiet);
  std::wstring uninstaller = quiet->substr(1, quiet->find(L'"', 1) - 1);
  // The uninstaller runs on from a copy of itself, so wait for its work.
  ASSERT_EQ(RunAndWait(uninstaller, L"/S"), 0u);
  EXPECT_TRUE(WaitUntil([&]() { return !UninstallValue(L"DisplayName"); }, 60000));
  EXPECT_FALSE(value_exists(kRunKey));
  EXPECT_FALSE(value_exists(kStartupApprovedKey));

  EXPECT_EQ(host->WaitExit(), 0u);
  EXPECT_FALSE(TrayIconExists(host->window()));
  for (const wchar_t* file :
       {L"orvell.exe", L"flutter_windows.dll", L"flutter_secure_storage_windows_plugin.dll",
        L"flutter_timezone_plugin.dll", L"data", L"uninstall.exe"}) {
    EXPECT_FALSE(Exists(folder + L"\\" + file)) << file;
  }
  EXPECT_FALSE(Exists(ShortcutPath()));
  EXPECT_FALSE(UninstallValue(L"InstallLocation"));
  // Only what the install made is gone: the user's file and settings stay.
  EXPECT_EQ(ReadFileBytes(folder + L"\\notes.txt"), "mine");
  EXPECT_TRUE(Exists(settings));
  EXPECT_EQ(ReadSetting(appdata.path(), L"remember"), L"1");
}

}  // namespace
}  // namespace orvell
