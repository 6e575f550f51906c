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

#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <flutter/standard_method_codec.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_contract.h"
#include "host_fixture.h"
#include "startup_registry.h"
#include "test_records.h"
#include "text.h"
#include "window_channel.h"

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

std::optional<DWORD> RunAndWait(const std::wstring& program, const std::wstring& arguments) {
  return RunToEnd(L"\"" + program + L"\" " + arguments);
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
  std::wstring working_directory;
  std::wstring icon;
  int icon_index = -1;
};

std::optional<Shortcut> ReadShortcut(const std::wstring& path) {
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.put_void()))) {
    return std::nullopt;
  }
  std::optional<Shortcut> result;
  ComPtr<IPersistFile> file;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put_void()))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t target[MAX_PATH] = L"";
      wchar_t icon[MAX_PATH] = L"";
      Shortcut shortcut;
      link->GetPath(target, MAX_PATH, nullptr, 0);
      link->GetIconLocation(icon, MAX_PATH, &shortcut.icon_index);
      wchar_t working_directory[MAX_PATH] = L"";
      link->GetWorkingDirectory(working_directory, MAX_PATH);
      shortcut.working_directory = working_directory;
      shortcut.target = target;
      shortcut.icon = icon;
      result = shortcut;
    }
  }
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

// The images of a program's icons, as its resources hold them.
std::vector<std::string> IconImages(const std::wstring& program) {
  std::vector<std::string> images;
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    return images;
  }
  EnumResourceNamesW(
      module, RT_ICON,
      [](HMODULE found_in, LPCWSTR, LPWSTR name, LONG_PTR context) -> BOOL {
        HRSRC resource = FindResourceW(found_in, name, RT_ICON);
        HGLOBAL loaded = resource ? LoadResource(found_in, resource) : nullptr;
        if (loaded != nullptr) {
          reinterpret_cast<std::vector<std::string>*>(context)->emplace_back(
              static_cast<const char*>(LockResource(loaded)), SizeofResource(found_in, resource));
        }
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&images));
  FreeLibrary(module);
  return images;
}

std::wstring StartupCommandOf(const std::wstring& folder) {
  return L"\"" + folder + L"\\orvell.exe\" " + kBackgroundSwitch;
}

// A running host's window, whoever started it.
struct RunningHost {
  HWND window;
  DWORD process_id;
  bool visible;
};

// The host windows of processes started from `folder`\orvell.exe.
std::vector<RunningHost> HostsOf(const std::wstring& folder) {
  std::vector<RunningHost> hosts;
  for (HWND window = FindWindowExW(nullptr, nullptr, kHostWindowClass, nullptr); window;
       window = FindWindowExW(nullptr, window, kHostWindowClass, nullptr)) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    wchar_t image[MAX_PATH] = L"";
    DWORD size = MAX_PATH;
    if (process) {
      QueryFullProcessImageNameW(process.get(), 0, image, &size);
    }
    if (_wcsicmp(image, (folder + L"\\orvell.exe").c_str()) == 0) {
      hosts.push_back({window, process_id, IsWindowVisible(window) != FALSE});
    }
  }
  return hosts;
}

// The file name of the program that started `process_id`, lower case; empty
// when it has ended or cannot be found.
std::wstring ParentProgramOf(DWORD process_id) {
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == process_id) {
      parent = entry.th32ParentProcessID;
    }
  }
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); parent != 0 && more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == parent) {
      std::wstring name = entry.szExeFile;
      CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
      return name;
    }
  }
  return std::wstring();
}

// Ends every host of `folder` through "退出".
void EndHostsOf(const std::wstring& folder) {
  for (const RunningHost& host : HostsOf(folder)) {
    PostMessageW(host.window, WM_COMMAND, kMenuExit, 0);
  }
  EXPECT_TRUE(WaitUntil([&]() { return HostsOf(folder).empty(); }, 15000));
}

// A file held open without sharing, as a program that uses it would.
class HeldFile {
 public:
  explicit HeldFile(const std::wstring& path)
      : file_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  bool held() const { return static_cast<bool>(file_); }
  void Release() { file_.reset(); }

 private:
  UniqueHandle file_;
};

// The relative paths that the install's record lists.
std::vector<std::wstring> RecordedFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  std::string bytes = ReadWholeFile(folder + L"\\installed-files.txt");
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    std::string line =
        bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      files.push_back(WideFromUtf8(line));
    }
    start = end == std::string::npos ? bytes.size() : end + 1;
  }
  return files;
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return 0;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The installed host, started with the user's own settings, hidden in the
// tray at a known place.
std::unique_ptr<HostProcess> StartHiddenInTray(const std::wstring& folder,
                                               const HostOptions& base = HostOptions()) {
  HostOptions options = base;
  options.executable = folder + L"\\orvell.exe";
  auto host = std::make_unique<HostProcess>(options);
  EXPECT_NE(host->WaitForWindow(), nullptr) << host->Stderr();
  EXPECT_TRUE(host->WaitVisible());
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(host->WaitVisible(false));
  return host;
}

// The names in the temporary folder.
std::vector<std::wstring> TempEntries() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::vector<std::wstring> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((std::wstring(temp, length) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return entries;
  }
  do {
    entries.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

// What is in the temporary folder that was not in `before`, once nothing is
// or 30 seconds have passed (what ends last deletes itself a moment after).
std::vector<std::wstring> NewInTempFolder(const std::vector<std::wstring>& before) {
  std::vector<std::wstring> left;
  WaitUntil(
      [&]() {
        left.clear();
        for (const std::wstring& entry : TempEntries()) {
          if (std::find(before.begin(), before.end(), entry) == before.end()) {
            left.push_back(entry);
          }
        }
        return left.empty();
      },
      30000);
  return left;
}

class PackageTest : public testing::Test {
 protected:
  const ComApartment apartment_{COINIT_APARTMENTTHREADED};

  void SetUp() override {
    for (auto [name, value] :
         {std::pair{L"ORVELL_SETUP", &setup_}, std::pair{L"ORVELL_SETUP_PREVIOUS", &previous_},
          std::pair{L"ORVELL_SETUP_NEWER", &newer_}, std::pair{L"ORVELL_VERSION", &version_},
          std::pair{L"ORVELL_VERSION_PREVIOUS", &previous_version_},
          std::pair{L"ORVELL_VERSION_NEWER", &newer_version_}}) {
      *value = Environment(name);
      ASSERT_FALSE(value->empty()) << "package_test.sh sets " << name;
    }
    appdata_ = KnownFolder(FOLDERID_RoamingAppData);
  }

  // What a script runs to uninstall: the entry's quiet command, as it stands.
  std::optional<DWORD> QuietUninstall() {
    std::optional<std::wstring> command = UninstallValue(L"QuietUninstallString");
    if (!command) {
      return std::nullopt;
    }
    return RunToEnd(*command);
  }

  std::wstring setup_, previous_, newer_;
  std::wstring version_, previous_version_, newer_version_;
  // The user's own %APPDATA%, where the host keeps its settings.
  std::wstring appdata_;
};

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

// Updates: an installed version signed by the publisher checks the feed of
// the loopback update site (package_test.sh names it: ORVELL_UPDATE_SITE,
// its request log ORVELL_UPDATE_LOG), as an administrator's policy points
// it there.

constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Orvell";

void SetUpdatePolicy(const std::wstring& feed, std::optional<DWORD> check = std::nullopt) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"UpdateFeed", 0, REG_SZ, reinterpret_cast<const BYTE*>(feed.c_str()),
                 static_cast<DWORD>((feed.size() + 1) * sizeof(wchar_t)));
  if (check) {
    RegSetValueExW(key, L"UpdateCheck", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*check),
                   sizeof(DWORD));
  }
  RegCloseKey(key);
}

std::wstring UpdatesFolder() {
  return KnownFolder(FOLDERID_LocalAppData) + L"\\OrvellList\\updates";
}

// The names in the updates folder.
std::vector<std::wstring> UpdateFiles() {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((UpdatesFolder() + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      names.push_back(found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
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
  EXPECT_EQ(CallUpdate(client, host->view(), "installUpdate").state, "installing");
  EXPECT_EQ(host->WaitExit(), 0u);
  ASSERT_TRUE(WaitUntil([&]() { return HostsOf(folder_).size() == 1; }, 60000));
  UpdateStateSeen failed = WaitForUpdateState(client, HostsOf(folder_).front().window, {"failed"});
  EXPECT_EQ(failed.state, "failed");
  EXPECT_NE(failed.Text("error").find("code 2"), std::string::npos) << failed.Text("error");
  EXPECT_EQ(ProductVersion(folder_ + L"\\orvell.exe"), previous_version_);
  EXPECT_TRUE(HostsOf(folder_).front().visible);
  EndHostsOf(folder_);
}

}  // namespace
}  // namespace orvell
