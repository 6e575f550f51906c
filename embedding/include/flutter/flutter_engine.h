#pragma once

#include <functional>
#include <memory>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter/dart_project.h"
#include "flutter/plugin_registry.h"
#include "flutter_windows.h"

namespace flutter {

class BinaryMessengerImpl;

// One engine instance. Once a view controller has taken it over, the
// controller ends it; otherwise this object does.
class FlutterEngine : public PluginRegistry {
 public:
  explicit FlutterEngine(const DartProject& project);
  ~FlutterEngine() override;

  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;

  // False when the engine could not be started.
  bool running() const { return engine_ != nullptr; }

  // The messenger for channels to the application; null without an engine.
  BinaryMessenger* messenger();

  void ReloadSystemFonts();

  // Runs `callback` once after the engine's next frame.
  void SetNextFrameCallback(std::function<void()> callback);

  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;

 private:
  friend class FlutterViewController;

  // Called once a view controller has taken the engine over: the controller
  // ends it from then on.
  void RelinquishEngine();

  FlutterDesktopEngineRef engine_ = nullptr;
  bool owns_engine_ = true;
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  std::function<void()> next_frame_callback_;
};

}  // namespace flutter
