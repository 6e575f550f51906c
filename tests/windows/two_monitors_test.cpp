// Geometry on a real display with two monitors, the second left of the
// primary: remembered rectangles on the left monitor, with negative
// coordinates, come back where they were or are moved into that monitor.

#include <gtest/gtest.h>
#include <windows.h>

#include "host_contract.h"
#include "host_process.h"

namespace orvell {
namespace {

const RECT kLeftMonitor = {-1280, 0, 0, 1024};

class TwoMonitorsTest : public HostFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), 2) << "run this under tools/wine-env --two-monitors";
    POINT inside_left = {-640, 500};
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(inside_left, MONITOR_DEFAULTTONULL), &info));
    ASSERT_EQ(info.rcWork, kLeftMonitor);
  }

  void ExitFromTray(HostProcess& host) {
    PostMessageW(host.window(), WM_COMMAND, kMenuExit, 0);
    EXPECT_EQ(host.WaitExit(), 0u);
  }
};

TEST_F(TwoMonitorsTest, RectangleOnTheLeftMonitorComesBackUnchanged) {
  WriteGeometry(appdata_.path(), {-1200, 100, -300, 800});
  auto host = StartShown();
  EXPECT_TRUE(WaitUntil([&]() {
    return OuterRect(host->window()) == RECT{-1200, 100, -300, 800};
  })) << testing::PrintToString(OuterRect(host->window()));
  ExitFromTray(*host);
  // Saved on the way out, negative edges as plain signed text.
  EXPECT_EQ(Setting(L"left"), L"-1200");
  EXPECT_EQ(Setting(L"right"), L"-300");
}

TEST_F(TwoMonitorsTest, RectangleOverlappingTheLeftMonitorMostMovesIntoIt) {
  WriteGeometry(appdata_.path(), {-1400, 100, -500, 800});
  auto host = StartShown();
  EXPECT_TRUE(WaitUntil([&]() {
    return OuterRect(host->window()) == RECT{-1280, 100, -380, 800};
  })) << testing::PrintToString(OuterRect(host->window()));
  ExitFromTray(*host);
}

// A rectangle on both monitors goes to the one it overlaps most; one on
// neither goes to the window's own monitor (the primary, where it was made),
// even when another monitor is nearer.
TEST_F(TwoMonitorsTest, MonitorOfTheFitIsTheMostOverlappedOrTheWindowsOwn) {
  const struct {
    const char* what;
    RECT stored;
    RECT expected;
  } cases[] = {
      {"more on the primary", {-300, 100, 600, 700}, {0, 100, 900, 700}},
      {"more on the left monitor", {-700, 100, 200, 700}, {-900, 100, 0, 700}},
      {"on neither, nearest the left one", {-5000, 100, -4100, 700}, {0, 100, 900, 700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir appdata;
    WriteGeometry(appdata.path(), c.stored);
    HostOptions options = Options();
    options.environment[L"APPDATA"] = appdata.path();
    auto host = StartShown(options);
    EXPECT_TRUE(WaitUntil([&]() { return OuterRect(host->window()) == c.expected; }))
        << testing::PrintToString(OuterRect(host->window()));
    ExitFromTray(*host);
  }
}

TEST_F(TwoMonitorsTest, WindowMovedToTheLeftMonitorIsRememberedThere) {
  {
    auto host = StartShown();
    SetWindowPos(host->window(), nullptr, -1100, 50, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE);
    ExitFromTray(*host);
  }
  EXPECT_EQ(Setting(L"left"), L"-1100");
  auto host = StartShown();
  EXPECT_TRUE(WaitUntil([&]() {
    return OuterRect(host->window()) == RECT{-1100, 50, -300, 650};
  })) << testing::PrintToString(OuterRect(host->window()));
  ExitFromTray(*host);
}

}  // namespace
}  // namespace orvell
