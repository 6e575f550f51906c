/*
 * Names each update stage and decides, from a stage and an event, the next stage or a refusal.
 * NextUpdateStage keeps no state of its own: the caller holds the stage and applies what it
 * returns. Most events are judged by three groups of stages: those at rest, those where the worker
 * is busy, and the install stages.
 */
#include "update_state.h"

const char* UpdateStageName(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::kOff:
      return "off";
    case UpdateStage::kIdle:
      return "idle";
    case UpdateStage::kChecking:
      return "checking";
    case UpdateStage::kDownloading:
      return "downloading";
    case UpdateStage::kReady:
      return "ready";
    case UpdateStage::kInstalling:
      return "installing";
    case UpdateStage::kUpdated:
      return "updated";
    case UpdateStage::kFailed:
      return "failed";
  }
  // Reached only for a value outside the enumeration, which then reads as off.
  return "off";
}

std::optional<UpdateStage> NextUpdateStage(UpdateStage stage, UpdateEvent event) {
  // A check runs from a stage at rest, a ready update among them (checked
  // again against the feed while it waits); an install waits for its end.
  const bool at_rest = stage == UpdateStage::kOff || stage == UpdateStage::kIdle ||
                       stage == UpdateStage::kReady || stage == UpdateStage::kUpdated ||
                       stage == UpdateStage::kFailed;
  // Only while checking or downloading is the worker's news taken: kNothingNewer in kReady gives
  // null, so a report that comes after its check is dropped.
  const bool working = stage == UpdateStage::kChecking || stage == UpdateStage::kDownloading;
  switch (event) {
    case UpdateEvent::kCheck:
      return at_rest ? std::optional(UpdateStage::kChecking) : std::nullopt;
    case UpdateEvent::kTurnedOff:
      return at_rest ? std::optional(UpdateStage::kOff) : std::nullopt;
    case UpdateEvent::kDownloading:
      // kDownloaded is taken straight from kChecking too, so a ready update need not pass through
      // kDownloading.
      return working ? std::optional(UpdateStage::kDownloading) : std::nullopt;
    case UpdateEvent::kNothingNewer:
      return working ? std::optional(UpdateStage::kIdle) : std::nullopt;
    case UpdateEvent::kDownloaded:
      return working ? std::optional(UpdateStage::kReady) : std::nullopt;
    case UpdateEvent::kWorkerFailed:
      return working ? std::optional(UpdateStage::kFailed) : std::nullopt;
    case UpdateEvent::kSetupStarted:
      // An install starts only from kReady: kSetupStarted in kIdle gives null.
      return stage == UpdateStage::kReady ? std::optional(UpdateStage::kInstalling) : std::nullopt;
    case UpdateEvent::kInstallFailed:
      return stage == UpdateStage::kReady || stage == UpdateStage::kInstalling
                 ? std::optional(UpdateStage::kFailed)
                 : std::nullopt;
    case UpdateEvent::kSetupEnded:
      // A successful upgrade ends this host, so a setup program that ended while the host still
      // runs counts as failed.
      return stage == UpdateStage::kInstalling ? std::optional(UpdateStage::kFailed) : std::nullopt;
    case UpdateEvent::kLastInstallUpdated:
      // What an earlier install reported replaces any stage except off, which is kept.
      return stage != UpdateStage::kOff ? std::optional(UpdateStage::kUpdated) : std::nullopt;
    case UpdateEvent::kLastInstallFailed:
      return stage != UpdateStage::kOff ? std::optional(UpdateStage::kFailed) : std::nullopt;
  }
  return std::nullopt;
}
