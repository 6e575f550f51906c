#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"
#include "host_client.h"

// Lets tests compare and print rectangles.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const RECT& rect, std::ostream* out) {
  *out << "(" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << ")";
}

namespace orvell {

// A folder of its own under the temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// The bundle's orvell.exe, beside the folder of this test program.
std::wstring BundleExecutable();

// Reads and writes the host's settings file under an APPDATA folder.
std::wstring SettingsPath(const std::wstring& appdata);
std::optional<std::wstring> ReadSetting(const std::wstring& appdata, const wchar_t* key);
void WriteSetting(const std::wstring& appdata, const wchar_t* key, const wchar_t* value);
// Writes the four edges of a remembered rectangle.
void WriteGeometry(const std::wstring& appdata, const RECT& rect);
std::string ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);

// A path of exactly `length` characters (at least base's length + 3) that
// names a short folder under `base`, padded with "\." components; the folder,
// which exists, goes to *named. What a host does with such a path shows in
// that folder, whatever the platform's limits on long paths.
std::wstring PaddedFolderPath(const std::wstring& base, size_t length, std::wstring* named);

struct HostOptions {
  // Appended to the quoted program name as it stands.
  std::wstring arguments;
  // Variables to set (a value) or remove (no value) in the host's environment.
  std::map<std::wstring, std::optional<std::wstring>> environment;
  std::wstring executable = BundleExecutable();
  // The folder it starts in; the program's own folder when empty.
  std::wstring current_directory;
  // Added to CreateProcessW's flags (DEBUG_ONLY_THIS_PROCESS: the caller runs
  // the debug loop).
  DWORD creation_flags = 0;
};

// The host started from the bundle with an explicit environment (the test
// port switched on) and its standard error captured. Terminated if still
// running when the object goes.
class HostProcess {
 public:
  explicit HostProcess(const HostOptions& options);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return process_id_; }

  // Waits for the host's top-level window; null when none came.
  HWND WaitForWindow(DWORD timeout_ms = 15000);
  // Waits until the window is visible (true) or hidden (false).
  bool WaitVisible(bool visible = true, DWORD timeout_ms = 15000);
  // The exit code, or nothing when the process still runs after the timeout.
  std::optional<DWORD> WaitExit(DWORD timeout_ms = 15000);
  bool Running() const;

  HWND window() const { return window_; }
  HWND view() const { return FindViewWindow(window_); }

  // The engine's record, through the test port.
  std::string Record();
  // A round trip through the host's window and then its engine: whatever
  // was sent or posted to the host before has been handled when this
  // returns true. The barrier before checking that something did not happen.
  bool Sync();
  // Delivers a method call on "orvell/window" and returns the reply bytes.
  std::optional<std::vector<uint8_t>> Call(const std::vector<uint8_t>& message,
                                           const std::string& channel = "orvell/window",
                                           std::function<void()> on_reply = nullptr);

  // What the host wrote to standard error so far.
  std::string Stderr() const;

 private:
  HANDLE process_ = nullptr;
  DWORD process_id_ = 0;
  HWND window_ = nullptr;
  std::wstring stderr_path_;
  TempDir stderr_dir_;
  PortClient client_;
};

// Starts hosts with an APPDATA folder of the test's own.
class HostFixture : public testing::Test {
 protected:
  HostOptions Options() {
    HostOptions options;
    options.environment[L"APPDATA"] = appdata_.path();
    return options;
  }

  // Starts the host and waits for its window to be shown.
  std::unique_ptr<HostProcess> StartShown(HostOptions options) {
    auto host = std::make_unique<HostProcess>(options);
    EXPECT_TRUE(host->started());
    EXPECT_NE(host->WaitForWindow(), nullptr) << host->Stderr();
    EXPECT_TRUE(host->WaitVisible()) << host->Stderr();
    return host;
  }
  std::unique_ptr<HostProcess> StartShown() { return StartShown(Options()); }

  std::optional<std::wstring> Setting(const wchar_t* key) {
    return ReadSetting(appdata_.path(), key);
  }

  TempDir appdata_;
};

// Holds the first frame of the hosts started with Apply()'s options until
// Release() (or the end of this object): what a host does before its first
// frame can be checked without a race against a clock.
class FirstFrameHold {
 public:
  FirstFrameHold();
  ~FirstFrameHold();
  FirstFrameHold(const FirstFrameHold&) = delete;
  FirstFrameHold& operator=(const FirstFrameHold&) = delete;

  void Apply(HostOptions* options) const;
  void Release();

 private:
  std::wstring name_;
  HANDLE event_ = nullptr;
};

// Where Windows keeps the programs that start at sign-in, and its own list of
// the user's choices for them; spelled here as Windows spells them, so that
// a wrong key in the program fails the tests.
constexpr wchar_t kWindowsRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kWindowsStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Start at sign-in of the current user: the Run value, if there is one;
// Windows' own entry for it in its list of startup apps, if there is one;
// and that entry as Windows writes it when the user switches the app off
// there (3, then the time of the change).
std::optional<std::wstring> RunValue();
std::optional<std::vector<BYTE>> ApprovedEntry();
void SwitchOffInWindowsList();
// Writes Windows' entry as given.
void SetApprovedEntry(const std::vector<BYTE>& entry);

// Runs a command line as a script would (no window, no handles passed on)
// and waits for it; its exit code, or nothing when it did not start or did
// not end within `timeout_ms`.
std::optional<DWORD> RunToEnd(std::wstring command_line, DWORD timeout_ms = 120000);

// Ends the host through the tray menu's "退出" and expects a clean exit.
void ExitFromTray(HostProcess& host);

// The window's normal (restored) rectangle.
RECT NormalRect(HWND window);
RECT OuterRect(HWND window);

// The shell holds the host's tray icon exactly when NIM_MODIFY on its record
// succeeds.
bool TrayIconExists(HWND window);

// Encodes a call on the window channel.
std::vector<uint8_t> WindowCall(const std::string& method, const flutter::EncodableValue& value);

}  // namespace orvell
