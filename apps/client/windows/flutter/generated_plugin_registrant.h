#pragma once

#include <flutter/plugin_registry.h>

// Registers every plugin of the application with the engine.
void RegisterAppPlugins(flutter::PluginRegistry* registry);
