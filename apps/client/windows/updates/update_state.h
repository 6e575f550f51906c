#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Where an update is, as the application and the tray see it, and which
// events move it on: one pure transition, so that what is accepted where is
// read in one table.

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

enum class UpdateEvent {
  // A check is asked for (by the timer or the application).
  kCheck,
  // A check found updates off (build, policy, folder).
  kTurnedOff,
  // The worker's news: it downloads, found nothing newer, has the update
  // checked and ready, or failed.
  kDownloading,
  kNothingNewer,
  kDownloaded,
  kWorkerFailed,
  // The install: the setup program started, or could not be (found before
  // it starts, or by the worker that starts it).
  kSetupStarted,
  kInstallFailed,
  // The setup program ended while this host still runs.
  kSetupEnded,
  // What the last install (of an earlier host) reported, read at a start.
  kLastInstallUpdated,
  kLastInstallFailed,
};

// The stage after `event` in `stage`; null when `stage` does not take the
// event (a check while one runs, an install while nothing is ready, the
// worker's news once its check is over).
std::optional<UpdateStage> NextUpdateStage(UpdateStage stage, UpdateEvent event);
