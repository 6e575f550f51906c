#pragma once

#include <string>

#include "flutter_windows.h"

namespace flutter {

// Hands out the registrar through which one plugin talks to the engine.
class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;

  // Null when there is no running engine.
  virtual FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(
      const std::string& plugin_name) = 0;
};

}  // namespace flutter
