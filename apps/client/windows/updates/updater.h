#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "native_handles.h"
#include "update_policy.h"
#include "update_state.h"

class UpdateFetcher;
class UpdateTrust;
struct UpdateFeed;

// Orvell keeping itself current: a check of the signed feed, the download
// of a newer setup program and its checks on a worker thread, and the
// install, which the setup program's upgrade carries out. Lives on the
// window's thread; the worker's news reach it through `wake`, after which
// the window calls OnWorkerNews on its own thread.
class Updater {
 public:
  // What the updater reaches the outside world through.
  struct Services {
    // The settings, read again before every check (an administrator's
    // policy applies from the next check on).
    std::function<UpdateSettings()> read_settings;
    // A fetcher for one check with these settings.
    std::function<std::unique_ptr<UpdateFetcher>(const UpdateSettings&)> make_fetcher;
    std::shared_ptr<UpdateTrust> trust;
  };

  // `wake` is called on any thread whenever the worker or the setup
  // program's end has news; `on_change` on the window's thread with every
  // new state.
  Updater(Services services,
          std::function<void()> wake,
          std::function<void(const UpdateState&)> on_change);
  // Cancels a running check or download (its request is closed, so this
  // never waits on the network) and joins the worker.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const UpdateState& state() const { return state_; }

  // Starts a check (and the download of what it finds) where the stage
  // takes one, a ready update's included; says "off" when updates are off
  // (a ready update then goes). While the result of the last install is
  // awaited, the check waits for it.
  void Check();

  // Takes what the worker and the setup program's end have told since.
  void OnWorkerNews();

  // Installs the ready update: reads the policy again (switched off, the
  // update goes and nothing installs), checks the setup program again (with
  // `restart`, on the worker: the state is "installing" at once, and a
  // failure to start comes as news) from a handle that nobody may write to, notes what is installed
  // for the host that comes back, and starts the setup program silently. With `restart` the host is
  // running (the setup program ends it and brings it back as it was), and its end is watched;
  // without, the host has ended. Null once started, else a short English sentence (the state says
  // it too).
  std::optional<std::string> Install(bool restart);

  // At start: what a setup that an earlier host started reported. False
  // when its result is not written yet (call again later); checks wait
  // until it is read or given up.
  bool ReadInstallResult();
  // Gives up waiting for that result.
  void GiveUpInstallResult();

  // Cancels the worker's transfer (the host is ending).
  void Cancel();

 private:
  struct Shared;
  // Moves to `next` when the stage takes `event`; false otherwise.
  bool Apply(UpdateEvent event, UpdateState next);
  void SetState(UpdateState state);
  void JoinWorker();
  // Reads the settings again; true (and "off") when updates are now off.
  bool TurnOffByPolicy();
  // Runs the check asked for while the last install's result was awaited.
  void CheckAskedMeanwhile();
  // Watches the setup program started while this host runs, for its end.
  void WatchSetup(OwnedProcess started);

  Services services_;
  UpdateSettings settings_;
  std::function<void(const UpdateState&)> on_change_;
  UpdateState state_;
  std::shared_ptr<Shared> shared_;
  // Each check's number: news of an earlier check is not taken.
  uint64_t check_ = 0;
  std::shared_ptr<UpdateFetcher> fetcher_;
  std::thread worker_;
  // The checked setup program and its feed, while the state is ready.
  std::wstring ready_file_;
  std::unique_ptr<UpdateFeed> ready_feed_;
  // The ready state that the check under way checks again.
  std::unique_ptr<UpdateState> rechecked_ready_;
  bool awaiting_install_result_ = false;
  bool check_after_install_result_ = false;
  // A setup program started while this host runs, and the wait for its end.
  OwnedProcess setup_;
  UniqueWait setup_wait_;
};

// The updater of this program: WinHTTP, CNG, Authenticode, the registry's
// policy.
std::unique_ptr<Updater> MakeSystemUpdater(std::function<void()> wake,
                                           std::function<void(const UpdateState&)> on_change);
