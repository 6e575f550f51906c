// The tray menu's entries.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host_contract.h"
#include "tray_menu.h"

namespace {

// Without an update, the menu is show, a separator with id 0 and empty text, and exit. A ready
// version adds the install item just above exit, and its text gives the version without the +45
// part.
TEST(TrayMenuTest, ReadyUpdateAddsItsItemAboveExit) {
  // Reduces items to id and text pairs so that whole menus compare with EXPECT_EQ.
  auto texts = [](const std::vector<TrayMenuItem>& items) {
    std::vector<std::pair<UINT, std::wstring>> seen;
    for (const TrayMenuItem& item : items) {
      seen.emplace_back(item.id, item.text);
    }
    return seen;
  };
  using Items = std::vector<std::pair<UINT, std::wstring>>;
  EXPECT_EQ(texts(TrayMenuItems(std::nullopt)),
            (Items{{1001u, L"显示主界面"}, {0u, L""}, {1002u, L"退出"}}));
  EXPECT_EQ(texts(TrayMenuItems(ParseBundleVersion("0.12.3+45"))),
            (Items{{1001u, L"显示主界面"},
                   {0u, L""},
                   {kMenuInstallUpdate, L"重新启动并更新到 0.12.3"},
                   {1002u, L"退出"}}));
}

}  // namespace
