// Second starts: what a later start of the program hands over, delivered to
// the application on "orvell/window", and kept for it until it listens.

#include <flutter/method_result_functions.h>

#include <iostream>

#include "boundary.h"
#include "flutter_window.h"

namespace {

// At most this many starts wait for the application; past it the oldest goes.
constexpr size_t kMaxKeptSecondStarts = 64;

// {"arguments": [...], "workingDirectory": "..."}
flutter::EncodableValue SecondStartValue(const SecondStart& start) {
  flutter::EncodableList arguments;
  for (const std::string& argument : start.arguments) {
    arguments.emplace_back(argument);
  }
  return flutter::EncodableValue(flutter::EncodableMap{
      {flutter::EncodableValue("arguments"), flutter::EncodableValue(std::move(arguments))},
      {flutter::EncodableValue("workingDirectory"),
       flutter::EncodableValue(start.working_directory)},
  });
}

}  // namespace

bool FlutterWindow::TakeSecondStart(const COPYDATASTRUCT& data) {
  if (phase == WindowPhase::kClosing || !window_channel) {
    return false;
  }
  std::optional<SecondStart> start =
      DecodeSecondStart(static_cast<const uint8_t*>(data.lpData), data.cbData);
  if (!start) {
    std::cerr << "orvell: a hand-over from a second start was refused: its data is malformed."
              << std::endl;
    return false;
  }
  // The start waits for this answer, and only for it: it gets "taken" now,
  // before the delivery and the show, which may take a while (a busy
  // application, a settings file on a slow share). The start is decoded
  // into a copy first: after the answer its data is the sender's no more.
  ::ReplyMessage(kSecondStartTaken);
  // A start in the background (at sign-in) leaves a hidden window hidden.
  const bool show = !HasBackgroundSwitch(start->arguments);
  DeliverSecondStart(std::move(*start));
  if (show) {
    ShowMainWindow();
  }
  return true;
}

void FlutterWindow::DeliverSecondStart(SecondStart start) {
  const uint64_t arrival = ++second_starts_arrived;
  auto value = std::make_unique<flutter::EncodableValue>(SecondStartValue(start));
  auto undelivered = std::make_shared<SecondStart>(std::move(start));
  std::weak_ptr<int> alive = channel_alive;
  // A success or an error is the application's answer: delivered. The empty
  // reply means no handler there yet: kept.
  window_channel->InvokeMethod("onSecondStart", std::move(value),
                               std::make_unique<flutter::MethodResultFunctions<>>(
                                   nullptr, nullptr, [this, alive, arrival, undelivered]() {
                                     CallAtBoundary([&]() {
                                       if (alive.lock()) {
                                         KeepSecondStart(arrival, std::move(*undelivered));
                                       }
                                     });
                                   }));
}

void FlutterWindow::KeepSecondStart(uint64_t arrival, SecondStart start) {
  kept_second_starts.emplace(arrival, std::move(start));
  if (kept_second_starts.size() > kMaxKeptSecondStarts) {
    kept_second_starts.erase(kept_second_starts.begin());
    std::cerr << "orvell: more than " << kMaxKeptSecondStarts
              << " second starts wait for the application; the oldest was dropped." << std::endl;
  }
}

flutter::EncodableValue FlutterWindow::TakeKeptSecondStarts() {
  flutter::EncodableList starts;
  for (const auto& [arrival, start] : kept_second_starts) {
    starts.push_back(SecondStartValue(start));
  }
  kept_second_starts.clear();
  return flutter::EncodableValue(std::move(starts));
}
