/*
 * Shared helpers for the package end-to-end tests: reading the per-user uninstall entry,
 * shortcuts, version blocks and icon resources of installed programs, finding and ending running
 * hosts by the executable they were started from, and listing the temporary folder. Most helpers
 * return an empty string, an empty vector or nullopt on any failure, so a test can compare their
 * results directly with EXPECT_EQ. PackageTest opens a COM apartment for the whole test, then
 * fills the setup programs' paths and versions from environment variables in SetUp; any missing
 * variable stops the case before it runs.
 */
#pragma once

// What the setup program's and the updates' end-to-end cases share: the
// installation as Windows and the shell show it, running hosts, the
// temporary folder, and the fixture that reads what package_test.sh names.

#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>
#include <windows.h>
#include <algorithm>
#include <cwchar>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include "host_contract.h"
#include "host_fixture.h"
#include "native_handles.h"
#include "startup_registry.h"
#include "test_records.h"
#include "text.h"
#include "window_channel.h"

namespace orvell {

// Read under HKEY_CURRENT_USER by UninstallValue and UninstallNumber, so the entry is per user.
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvell";
// Used both as the entry's expected DisplayName and as the shortcut's file name.
constexpr wchar_t kProductName[] = L"Orvell \u6E05\u5355";

// Empty both when the variable is unset and when it does not fit: for a 300-character value
// GetEnvironmentVariableW returns the needed size, 301, which the length < MAX_PATH test rejects.
inline std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

inline std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  // On failure the result is empty, so DefaultInstallFolder would then yield "\Programs\Orvell".
  const HRESULT found = SHGetKnownFolderPath(id, 0, nullptr, &path);
  CoTaskMemory<wchar_t> owned(path);
  return SUCCEEDED(found) && owned ? std::wstring(owned.get()) : std::wstring();
}

inline std::wstring DefaultInstallFolder() {
  return KnownFolder(FOLDERID_LocalAppData) + L"\\Programs\\Orvell";
}

inline std::wstring ShortcutPath() {
  return KnownFolder(FOLDERID_Programs) + L"\\" + kProductName + L".lnk";
}

// Any attributes count, so a directory exists as well as a file.
inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::optional<DWORD> RunAndWait(const std::wstring& program, const std::wstring& arguments) {
  // Only the program is quoted, so a path with spaces stays one argument; the arguments are
  // appended as given, e.g. "/S /D=C:\x".
  return RunToEnd(L"\"" + program + L"\" " + arguments);
}

inline std::optional<std::wstring> UninstallValue(const wchar_t* name) {
  wchar_t value[1024];
  // The size is in bytes, 2048 for 1024 wide characters; a longer value makes RegGetValueW fail
  // and gives nullopt.
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

inline std::optional<DWORD> UninstallNumber(const wchar_t* name) {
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

inline std::optional<Shortcut> ReadShortcut(const std::wstring& path) {
  // CoCreateInstance needs COM initialised on the calling thread, which PackageTest's apartment_
  // member provides.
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
      // The getters' results are not checked: a field that cannot be read stays an empty string,
      // and nullopt comes only when the link object or the file cannot be loaded.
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
inline std::wstring ProductVersion(const std::wstring& program) {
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
  // Each WORD becomes four hex digits: language 0x0409 with code page 0x04b0 gives
  // "\StringFileInfo\040904b0\ProductVersion".
  swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", translation[0], translation[1]);
  wchar_t* text = nullptr;
  if (!VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&text), &length)) {
    return std::wstring();
  }
  return std::wstring(text);
}

// The images of a program's icons, as its resources hold them.
inline std::vector<std::string> IconImages(const std::wstring& program) {
  std::vector<std::string> images;
  // Loaded as data, so none of the program's code runs and its dependencies need not be found.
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
          // Each RT_ICON resource is one image, copied byte for byte, so images compare by
          // content; returning TRUE keeps the enumeration going.
          reinterpret_cast<std::vector<std::string>*>(context)->emplace_back(
              static_cast<const char*>(LockResource(loaded)), SizeofResource(found_in, resource));
        }
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&images));
  FreeLibrary(module);
  return images;
}

inline std::wstring StartupCommandOf(const std::wstring& folder) {
  // The exact Run value the tests expect: the quoted program path, one space, then
  // kBackgroundSwitch.
  return L"\"" + folder + L"\\orvell.exe\" " + kBackgroundSwitch;
}

// A running host's window, whoever started it.
struct RunningHost {
  HWND window;
  DWORD process_id;
  bool visible;
};

// The host windows of processes started from `folder`\orvell.exe.
inline std::vector<RunningHost> HostsOf(const std::wstring& folder) {
  std::vector<RunningHost> hosts;
  // With no parent, FindWindowExW walks top-level windows of the class; passing the last one found
  // continues after it.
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
    // Compared case-insensitively with the full image path; when the process cannot be opened,
    // image stays empty and the window is skipped.
    if (_wcsicmp(image, (folder + L"\\orvell.exe").c_str()) == 0) {
      hosts.push_back({window, process_id, IsWindowVisible(window) != FALSE});
    }
  }
  return hosts;
}

// The file name of the program that started `process_id`, lower case; empty
// when it has ended or cannot be found.
inline std::wstring ParentProgramOf(DWORD process_id) {
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  // Two passes over one snapshot: the first finds the parent's id, the second its name; when the
  // process is not found, parent stays 0 and the second loop never runs.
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
      // Lower case, so callers compare with "explorer.exe" whatever the case in the snapshot.
      CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
      return name;
    }
  }
  return std::wstring();
}

// Ends every host of `folder` through "退出".
inline void EndHostsOf(const std::wstring& folder) {
  for (const RunningHost& host : HostsOf(folder)) {
    // The host's own exit command rather than a kill, so each host ends through its exit path; the
    // wait then allows 15 seconds for none to remain.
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
inline std::vector<std::wstring> RecordedFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  std::string bytes = ReadWholeFile(folder + L"\\installed-files.txt");
  size_t start = 0;
  // Splits on '\n', drops one trailing '\r' and skips blank lines: "a\r\n\r\nb" yields "a" and
  // "b". Lines are read as UTF-8.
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

inline uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return 0;
  }
  // Joins the two 32-bit halves; a file that cannot be read counts as 0 bytes.
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The installed host, started with the user's own settings, hidden in the
// tray at a known place.
inline std::unique_ptr<HostProcess> StartHiddenInTray(const std::wstring& folder,
                                                      const HostOptions& base = HostOptions()) {
  HostOptions options = base;
  options.executable = folder + L"\\orvell.exe";
  auto host = std::make_unique<HostProcess>(options);
  EXPECT_NE(host->WaitForWindow(), nullptr) << host->Stderr();
  EXPECT_TRUE(host->WaitVisible());
  // The tests expect WM_CLOSE to hide the window into the tray, not end the host; the wait
  // confirms it is hidden.
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(host->WaitVisible(false));
  return host;
}

// The names in the temporary folder.
inline std::vector<std::wstring> TempEntries() {
  wchar_t temp[MAX_PATH + 1];
  // The returned path ends in a backslash, so appending "*" lists the folder's contents.
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::vector<std::wstring> entries;
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((std::wstring(temp, length) + L"*").c_str(), &found));
  if (!search) {
    return entries;
  }
  do {
    entries.push_back(found.cFileName);
  } while (FindNextFileW(search.get(), &found));
  return entries;
}

// What is in the temporary folder that was not in `before`, once nothing is
// or 30 seconds have passed (what ends last deletes itself a moment after).
inline std::vector<std::wstring> NewInTempFolder(const std::vector<std::wstring>& before) {
  std::vector<std::wstring> left;
  // The predicate rebuilds left on every poll, so after the 30-second timeout it holds what was
  // still there at the last one.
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
  // Declared first, so it is constructed before any other member and before SetUp, and destroyed
  // last, keeping COM calls inside it.
  const ComApartment apartment_{COINIT_APARTMENTTHREADED};

  void SetUp() override {
    // Each pair points at the member to fill; the ASSERT stops the case in SetUp when a variable
    // is missing, so no case runs with an empty path.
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
    // nullopt when the entry has no quiet command, kept apart from the command's own exit code.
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

}  // namespace orvell
