#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "version.h"

// One entry of the tray menu; `id` 0 is a separator.
struct TrayMenuItem {
  UINT id;
  std::wstring text;
};

// The tray menu, top to bottom: "显示主界面", a separator, and "退出"; while an
// update is ready, "重新启动并更新到 X.Y.Z" above "退出".
std::vector<TrayMenuItem> TrayMenuItems(const std::optional<BundleVersion>& update_ready);
