#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_client.h"
#include "native_handles.h"
#include "settings_files.h"
#include "temp_dir.h"

// Lets tests compare and print rectangles.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const RECT& rect, std::ostream* out) {
  *out << "(" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << ")";
}

namespace orvell {

// The bundle's orvell.exe, beside the folder of this test program.
std::wstring BundleExecutable();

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

  bool started() const { return process_.process != nullptr; }
  DWORD id() const { return process_.id; }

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
  // The test port's client, to play the application's side of a channel.
  PortClient& port() { return client_; }
  // A round trip through the host's window and then its engine: whatever
  // was sent to the host before has been handled when this returns true. The
  // barrier before checking that something did not happen. (A message posted
  // to a busy host may still wait behind it: a thread handles the messages
  // sent to it before those posted; send what such a check depends on.)
  bool Sync();
  // Delivers a method call on "orvell/window" and returns the reply bytes.
  std::optional<std::vector<uint8_t>> Call(const std::vector<uint8_t>& message,
                                           const std::string& channel = "orvell/window",
                                           std::function<void()> on_reply = nullptr);

  // What the host wrote to standard error so far.
  std::string Stderr() const;

 private:
  OwnedProcess process_;
  HWND window_ = nullptr;
  std::wstring stderr_path_;
  TempDir stderr_dir_;
  PortClient client_;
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
  UniqueHandle event_;
};

// Runs a command line as a script would (no window, no handles passed on)
// and waits for it; its exit code, or nothing when it did not start or did
// not end within `timeout_ms`.
std::optional<DWORD> RunToEnd(std::wstring command_line, DWORD timeout_ms = 120000);

// The thread of a window suspended while this object lives, as a hung
// program's is: the window then answers no sent message.
class SuspendedThread {
 public:
  explicit SuspendedThread(HWND window);
  ~SuspendedThread() { Resume(); }
  SuspendedThread(const SuspendedThread&) = delete;
  SuspendedThread& operator=(const SuspendedThread&) = delete;

  bool suspended() const { return suspended_; }
  void Resume();

 private:
  UniqueHandle thread_;
  bool suspended_ = false;
};

// The window's normal (restored) rectangle.
RECT NormalRect(HWND window);
RECT OuterRect(HWND window);

// The shell holds the host's tray icon exactly when NIM_MODIFY on its record
// succeeds.
bool TrayIconExists(HWND window);

}  // namespace orvell
