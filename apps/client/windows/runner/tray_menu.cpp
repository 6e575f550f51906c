/*
 * Builds the tray menu's entries in order, as command ids and wide labels, from the constants
 * below and the version of a ready update.
 */
#include "tray_menu.h"

#include "host_contract.h"
#include "text.h"

namespace {

constexpr const wchar_t kMenuShowMainWindowText[] = L"\u663E\u793A\u4E3B\u754C\u9762";
constexpr const wchar_t kMenuExitText[] = L"\u9000\u51FA";
// "重新启动并更新到 ", then the version.
constexpr const wchar_t kMenuInstallUpdateText[] =
    L"\u91CD\u65B0\u542F\u52A8\u5E76\u66F4\u65B0\u5230 ";

}  // namespace

std::vector<TrayMenuItem> TrayMenuItems(const std::optional<BundleVersion>& update_ready) {
  // Id 0 with empty text is the separator; the install entry, when there is one, goes after it and
  // before exit.
  std::vector<TrayMenuItem> items{{kMenuShowMainWindow, kMenuShowMainWindowText}, {0, L""}};
  if (update_ready) {
    items.push_back({kMenuInstallUpdate,
                     kMenuInstallUpdateText + WideFromUtf8(ShortVersionText(*update_ready))});
  }
  items.push_back({kMenuExit, kMenuExitText});
  return items;
}
