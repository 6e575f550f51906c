/*
 * Starts an engine from a project's paths, entry point and arguments through the engine library's
 * C interface, and wraps that engine's messenger. When the start fails, engine_ stays null and
 * messenger() returns null. This object ends the engine itself unless RelinquishEngine was called,
 * which a view controller does once it has taken the engine over.
 */
#include "flutter/flutter_engine.h"

#include <iostream>
#include <map>
#include <vector>

#include "binary_messenger_impl.h"

namespace flutter {

FlutterEngine::FlutterEngine(const DartProject& project) {
  // The properties below point into the project's strings and into this vector, and both live
  // through the create call.
  std::vector<const char*> arguments;
  for (const std::string& argument : project.dart_entrypoint_arguments()) {
    arguments.push_back(argument.c_str());
  }
  FlutterDesktopEngineProperties properties = {};
  properties.assets_path = project.assets_path().c_str();
  properties.icu_data_path = project.icu_data_path().c_str();
  properties.aot_library_path = project.aot_library_path().c_str();
  // An empty entry point is passed as null, which selects the default one.
  properties.dart_entrypoint =
      project.dart_entrypoint().empty() ? nullptr : project.dart_entrypoint().c_str();
  properties.dart_entrypoint_argc = static_cast<int>(arguments.size());
  properties.dart_entrypoint_argv = arguments.empty() ? nullptr : arguments.data();
  engine_ = FlutterDesktopEngineCreate(&properties);
  if (engine_ != nullptr) {
    messenger_ = std::make_unique<BinaryMessengerImpl>(FlutterDesktopEngineGetMessenger(engine_));
  }
}

FlutterEngine::~FlutterEngine() {
  // After RelinquishEngine the view controller's destroy call ends the engine, so this object
  // skips ending it.
  if (engine_ != nullptr && owns_engine_) {
    FlutterDesktopEngineDestroy(engine_);
  }
}

BinaryMessenger* FlutterEngine::messenger() {
  return messenger_.get();
}

void FlutterEngine::ReloadSystemFonts() {
  FlutterDesktopEngineReloadSystemFonts(engine_);
}

void FlutterEngine::SetNextFrameCallback(std::function<void()> callback) {
  if (engine_ == nullptr) {
    return;
  }
  next_frame_callback_ = std::move(callback);
  FlutterDesktopEngineSetNextFrameCallback(
      engine_,
      // Called by the engine library: noexcept, so that an exception ends the
      // process instead of unwinding into it.
      [](void* user_data) noexcept {
        auto* self = static_cast<FlutterEngine*>(user_data);
        // The callback is moved out and cleared before it runs, so a callback that sets a new
        // next-frame callback does not have it wiped afterwards.
        std::function<void()> callback = std::move(self->next_frame_callback_);
        self->next_frame_callback_ = nullptr;
        if (callback) {
          callback();
        }
      },
      this);
}

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(
    const std::string& plugin_name) {
  if (engine_ == nullptr) {
    std::cerr << "Cannot get plugin registrar on an engine that isn't running; call Run first."
              << std::endl;
    return nullptr;
  }
  return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

void FlutterEngine::RelinquishEngine() {
  owns_engine_ = false;
}

}  // namespace flutter
