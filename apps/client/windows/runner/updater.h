#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "update_feed.h"
#include "update_version.h"

// Orvell keeping itself current: a check of the signed feed, the download
// of a newer setup program and its checks on a worker thread, and the
// install, which the setup program's upgrade carries out. Lives on the
// window's thread; the worker's news arrive there as a posted message.

enum class UpdateStage {
  kOff,
  kIdle,
  kChecking,
  kDownloading,
  kReady,
  kInstalling,
  kUpdated,
  kFailed,
};

// "off", "idle", ... as the application reads them.
const char* UpdateStageName(UpdateStage stage);

struct UpdateState {
  UpdateStage stage = UpdateStage::kOff;
  // The update's version (downloading, ready, installing), or the version
  // now running (updated).
  std::string version;
  bool has_notes = false;
  std::string notes_zh;
  std::string notes_en;
  // Downloading: the bytes held and the setup program's size.
  uint64_t received = 0;
  uint64_t total = 0;
  // Off and failed: why, in a short English sentence.
  std::string error;
  // Updated: the version that was replaced.
  std::string previous_version;
};

// Where updates come from and go, as the build and the policy decide.
struct UpdateSettings {
  // Empty when updates are off; `off_reason` says why.
  std::wstring feed_url;
  std::string off_reason;
  // The public keys built in (PEM).
  std::string keys_pem;
  // %LOCALAPPDATA%\OrvellList\updates
  std::wstring folder;
  // The running orvell.exe and its version.
  std::wstring program;
  BundleVersion running;
};

// The administrator's values under Software\Policies\Orvell, of the machine
// (HKLM) and of the user (HKCU).
struct UpdatePolicy {
  std::optional<DWORD> machine_check;
  std::optional<DWORD> user_check;
  std::optional<std::wstring> machine_feed;
  std::optional<std::wstring> user_feed;
};

// Fills `feed_url` and `off_reason` of `settings` from the built-in feed,
// whether keys are built in, and the policy (the machine's value wins over
// the user's).
void ApplyUpdatePolicy(const UpdatePolicy& policy,
                       const std::wstring& built_in_feed,
                       bool have_keys,
                       UpdateSettings* settings);

// The settings of this build and machine: reads the policy from the registry.
UpdateSettings ReadUpdateSettings();

// What the setup program's exit code means, in a short English sentence.
std::string SetupResultText(DWORD code);

class Updater {
 public:
  // `read_settings` gives the settings, read again before every check (an
  // administrator's policy applies from the next check on). `window`
  // receives `message` (no parameters) whenever the worker has news; the
  // window then calls OnWorkerNews. `on_change` is called on the window's
  // thread with every new state.
  Updater(std::function<UpdateSettings()> read_settings,
          HWND window,
          UINT message,
          std::function<void(const UpdateState&)> on_change);
  // Cancels a running check or download, and never waits for it.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const UpdateState& state() const { return state_; }

  // Starts a check (and the download of what it finds) unless one runs, or
  // an update is ready or installing; says "off" when updates are off.
  void Check();

  // Takes what the worker has done since.
  void OnWorkerNews();

  // Installs the ready update: checks the setup program again from a handle
  // that nobody may write to, notes what is installed for the host that
  // comes back, and starts the setup program silently. With `restart` the
  // host is running (the setup program ends it and brings it back as it
  // was); without, the host has ended. Null once started, else a short
  // English sentence (the state says it too).
  std::optional<std::string> Install(bool restart);

  // At start: what a setup that an earlier host started reported. False
  // when its result is not written yet (call again later).
  bool ReadInstallResult();
  // Gives up waiting for that result.
  void GiveUpInstallResult();

  // Cancels the worker's transfer (the host is ending).
  void Cancel();

 private:
  struct Shared;
  static void Work(std::shared_ptr<Shared> shared, UpdateSettings settings);
  static void WatchSetup(std::shared_ptr<Shared> shared, HANDLE process);
  void SetState(UpdateState state);

  std::function<UpdateSettings()> read_settings_;
  UpdateSettings settings_;
  std::function<void(const UpdateState&)> on_change_;
  UpdateState state_;
  std::shared_ptr<Shared> shared_;
  // The checked setup program, while the state is ready.
  std::wstring ready_file_;
  UpdateFeed ready_feed_;
};
