#include "updater.h"

#include <atomic>
#include <utility>
#include <variant>

#include "boundary.h"
#include "update_download.h"
#include "update_fetch.h"
#include "update_install.h"
#include "update_trust.h"

namespace {

// While downloading, the window hears of progress at most this often.
constexpr DWORD kProgressIntervalMs = 250;
// How long the end of the updater gives a cancelled worker to return.
constexpr int kWorkerEndGraceMs = 500;

UpdateEvent EventOfNews(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::kDownloading:
      return UpdateEvent::kDownloading;
    case UpdateStage::kIdle:
      return UpdateEvent::kNothingNewer;
    case UpdateStage::kReady:
      return UpdateEvent::kDownloaded;
    default:
      return UpdateEvent::kWorkerFailed;
  }
}

}  // namespace

// What the worker and the wait for the setup program's end hand to the
// window's thread.
struct Updater::Shared {
  std::function<void()> wake;
  // Set by the worker as its last step.
  std::atomic<bool> worker_done{false};

  std::mutex mutex;
  bool cancelled = false;
  // The worker's latest news that the window has not taken yet, with the
  // number of its check.
  std::optional<CheckOutcome> news;
  uint64_t news_check = 0;
  DWORD last_wake = 0;
  // The setup program watched, and its exit code once it ended.
  HANDLE setup = nullptr;
  std::optional<DWORD> setup_exit;
  // An install's start, told by the worker: the setup program started, or
  // why not; with the number of its turn.
  std::optional<std::variant<OwnedProcess, std::string>> install_news;
  uint64_t install_check = 0;

  void TellInstall(uint64_t check, std::variant<OwnedProcess, std::string> started) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (cancelled) {
        return;
      }
      install_news = std::move(started);
      install_check = check;
    }
    wake();
  }

  // Hands `outcome` to the window; progress no more often than
  // kProgressIntervalMs (the latest always wins).
  void Tell(uint64_t check, CheckOutcome outcome, bool progress) {
    const DWORD now = ::GetTickCount();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (cancelled) {
        return;
      }
      news = std::move(outcome);
      news_check = check;
      if (progress && now - last_wake < kProgressIntervalMs) {
        return;
      }
      last_wake = now;
    }
    wake();
  }

  static VOID CALLBACK SetupEnded(PVOID context, BOOLEAN) {
    CallAtBoundary([context]() {
      auto* shared = static_cast<Shared*>(context);
      DWORD code = 0;
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!::GetExitCodeProcess(shared->setup, &code)) {
          code = static_cast<DWORD>(-1);
        }
        shared->setup_exit = code;
      }
      shared->wake();
    });
  }
};

Updater::Updater(Services services,
                 std::function<void()> wake,
                 std::function<void(const UpdateState&)> on_change)
    : services_(std::move(services)),
      settings_(services_.read_settings()),
      on_change_(std::move(on_change)),
      shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
  if (settings_.feed_url.empty()) {
    state_.stage = UpdateStage::kOff;
    state_.error = settings_.off_reason;
  } else {
    state_.stage = UpdateStage::kIdle;
  }
}

Updater::~Updater() {
  Cancel();
  // Windows ends a blocked WinHTTP call when its handle is closed, and the
  // worker returns at once. Wine does not: the call runs on to its timeout.
  // The worker holds only what it shares with this object (never the object
  // itself), so one that has not returned within the grace is let go rather
  // than waited for: ending the host never waits on the network.
  for (int waited = 0; worker_.joinable() && !shared_->worker_done && waited < kWorkerEndGraceMs;
       waited += 10) {
    ::Sleep(10);
  }
  if (worker_.joinable() && !shared_->worker_done) {
    worker_.detach();
  }
  JoinWorker();
  // Waits for a callback under way; then the process handle may go.
  setup_wait_.reset();
}

void Updater::Cancel() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->cancelled = true;
  }
  if (fetcher_) {
    fetcher_->Cancel();
  }
}

void Updater::JoinWorker() {
  if (worker_.joinable()) {
    worker_.join();
  }
}

bool Updater::Apply(UpdateEvent event, UpdateState next) {
  std::optional<UpdateStage> stage = NextUpdateStage(state_.stage, event);
  if (!stage) {
    return false;
  }
  next.stage = *stage;
  SetState(std::move(next));
  return true;
}

void Updater::SetState(UpdateState state) {
  state_ = std::move(state);
  if (on_change_) {
    on_change_(state_);
  }
}

void Updater::Check() {
  if (!NextUpdateStage(state_.stage, UpdateEvent::kCheck)) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->cancelled) {
      return;
    }
  }
  if (awaiting_install_result_) {
    // What the last install did comes first: the check runs once it is read.
    check_after_install_result_ = true;
    return;
  }
  if (TurnOffByPolicy()) {
    return;
  }
  // The last check's worker has told its outcome: it has ended, or ends now.
  JoinWorker();
  shared_->worker_done = false;
  const uint64_t check = ++check_;
  // A ready update is checked again; while the feed cannot be reached, it
  // stays ready.
  rechecked_ready_.reset();
  if (state_.stage == UpdateStage::kReady) {
    rechecked_ready_ = std::make_unique<UpdateState>(state_);
  }
  Apply(UpdateEvent::kCheck, UpdateState());
  fetcher_ = services_.make_fetcher(settings_);
  worker_ = std::thread([shared = shared_, fetcher = fetcher_, trust = services_.trust,
                         settings = settings_, check]() {
    CallAtBoundary([&]() {
      CheckOutcome outcome = CheckAndDownload(
          settings, *fetcher, *trust,
          [&](const UpdateState& progress) {
            CheckOutcome news;
            news.state = progress;
            shared->Tell(check, std::move(news), true);
          },
          [&]() {
            std::lock_guard<std::mutex> lock(shared->mutex);
            return shared->cancelled;
          });
      shared->Tell(check, std::move(outcome), false);
    });
    shared->worker_done = true;
  });
}

bool Updater::TurnOffByPolicy() {
  settings_ = services_.read_settings();
  if (!settings_.feed_url.empty()) {
    return false;
  }
  UpdateState off;
  off.error = settings_.off_reason;
  if (state_.stage == UpdateStage::kReady) {
    // Switched off while an update waited: it is not installed, and goes.
    RemoveDownloads(settings_.folder, std::wstring());
    ready_feed_.reset();
  }
  if (state_.stage != UpdateStage::kOff || state_.error != off.error) {
    Apply(UpdateEvent::kTurnedOff, off);
  }
  return true;
}

void Updater::OnWorkerNews() {
  std::optional<CheckOutcome> news;
  uint64_t news_check = 0;
  std::optional<DWORD> setup_exit;
  std::optional<std::variant<OwnedProcess, std::string>> install_news;
  uint64_t install_check = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    news.swap(shared_->news);
    news_check = shared_->news_check;
    setup_exit.swap(shared_->setup_exit);
    install_news.swap(shared_->install_news);
    install_check = shared_->install_check;
  }
  if (install_news && install_check == check_) {
    if (std::string* error = std::get_if<std::string>(&*install_news)) {
      UpdateState failed;
      failed.error = *error;
      Apply(UpdateEvent::kInstallFailed, failed);
    } else {
      WatchSetup(std::move(std::get<OwnedProcess>(*install_news)));
    }
  }
  if (news && news_check == check_) {
    if (news->feed_unreached && rechecked_ready_ && ready_feed_) {
      // The feed could not be fetched: the update checked before still waits.
      news->state = *rechecked_ready_;
    }
    const UpdateEvent event = EventOfNews(news->state.stage);
    if (event == UpdateEvent::kDownloaded && NextUpdateStage(state_.stage, event) &&
        !news->ready_file.empty()) {
      ready_file_ = news->ready_file;
      ready_feed_ = std::make_unique<UpdateFeed>(news->ready_feed);
    }
    if (event != UpdateEvent::kDownloading) {
      rechecked_ready_.reset();
      if (event != UpdateEvent::kDownloaded) {
        ready_feed_.reset();
      }
    }
    Apply(event, std::move(news->state));
  }
  if (setup_exit && NextUpdateStage(state_.stage, UpdateEvent::kSetupEnded)) {
    // The setup program ended and this host still runs: it did not replace
    // this host, whatever it says.
    ForgetInstall(settings_.folder);
    UpdateState failed;
    failed.error = *setup_exit == 0
                       ? std::string("The setup program ended without replacing this Orvell.")
                       : "The update was not installed. " + SetupResultText(*setup_exit);
    Apply(UpdateEvent::kSetupEnded, failed);
  }
}

std::optional<std::string> Updater::Install(bool restart) {
  if (state_.stage != UpdateStage::kReady || !ready_feed_) {
    return std::string("No update is ready to install.");
  }
  // The policy as it is now: switched off since the check, nothing installs.
  if (TurnOffByPolicy()) {
    return state_.error;
  }
  if (!restart) {
    // The host is ending: nothing waits on this thread any more.
    std::variant<OwnedProcess, std::string> started =
        StartSetup(ready_file_, *ready_feed_, settings_, *services_.trust);
    if (std::string* error = std::get_if<std::string>(&started)) {
      UpdateState failed;
      failed.error = *error;
      Apply(UpdateEvent::kInstallFailed, failed);
      return *error;
    }
    Apply(UpdateEvent::kSetupStarted, state_);
    return std::nullopt;
  }
  // The checks (the whole file's SHA-256, Authenticode) and the start run on
  // the worker, which the last check has left: the window goes on at once,
  // "installing", and hears how the start went.
  JoinWorker();
  shared_->worker_done = false;
  const uint64_t turn = ++check_;
  Apply(UpdateEvent::kSetupStarted, state_);
  worker_ = std::thread([shared = shared_, trust = services_.trust, settings = settings_,
                         file = ready_file_, feed = *ready_feed_, turn]() {
    CallAtBoundary([&]() { shared->TellInstall(turn, StartSetup(file, feed, settings, *trust)); });
    shared->worker_done = true;
  });
  return std::nullopt;
}

void Updater::WatchSetup(OwnedProcess started) {
  setup_wait_.reset();
  setup_ = std::move(started);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->setup = setup_.process.get();
  }
  HANDLE wait = nullptr;
  if (::RegisterWaitForSingleObject(&wait, setup_.process.get(), &Shared::SetupEnded, shared_.get(),
                                    INFINITE, WT_EXECUTEONLYONCE)) {
    setup_wait_.reset(wait);
  }
}

bool Updater::ReadInstallResult() {
  LastInstall last = ReadLastInstall(settings_.folder, settings_.running);
  if (last.result == LastInstall::Result::kPending) {
    awaiting_install_result_ = true;
    return false;
  }
  awaiting_install_result_ = false;
  if (last.result == LastInstall::Result::kReported) {
    Apply(last.state.stage == UpdateStage::kUpdated ? UpdateEvent::kLastInstallUpdated
                                                    : UpdateEvent::kLastInstallFailed,
          std::move(last.state));
  }
  CheckAskedMeanwhile();
  return true;
}

void Updater::CheckAskedMeanwhile() {
  if (check_after_install_result_) {
    check_after_install_result_ = false;
    Check();
  }
}

void Updater::GiveUpInstallResult() {
  ForgetInstall(settings_.folder);
  UpdateState failed;
  failed.error = "The setup program did not report how the update went.";
  Apply(UpdateEvent::kLastInstallFailed, failed);
  awaiting_install_result_ = false;
  CheckAskedMeanwhile();
}

std::unique_ptr<Updater> MakeSystemUpdater(std::function<void()> wake,
                                           std::function<void(const UpdateState&)> on_change) {
  Updater::Services services;
  services.read_settings = &ReadUpdateSettings;
  services.make_fetcher = [](const UpdateSettings& settings) {
    return std::make_unique<HttpFetcher>(settings.loopback_http);
  };
  services.trust = SystemUpdateTrust();
  return std::make_unique<Updater>(std::move(services), std::move(wake), std::move(on_change));
}
