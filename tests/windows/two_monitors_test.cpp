// Geometry on a real display with two monitors, the second left of the
// primary: remembered rectangles on the left monitor, with negative
// coordinates, come back where they were or are moved into that monitor.

#include <gtest/gtest.h>
#include <windows.h>

#include "host_contract.h"
#include "host_fixture.h"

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
};

// A rectangle inside the left monitor comes back unchanged; one that reaches
// past a monitor's edge moves into that monitor; one on both monitors goes
// to the one it overlaps most; one on neither goes to the window's own
// monitor (the primary, where it was made), even when another is nearer.
// What the host saves on the way out is where it was, negative edges as
// plain signed text.
TEST_F(TwoMonitorsTest, RememberedRectangleComesBackOnTheMonitorItFits) {
  const struct {
    const char* what;
    RECT stored;
    RECT expected;
  } cases[] = {
      {"inside the left monitor", {-1200, 100, -300, 800}, {-1200, 100, -300, 800}},
      {"past the left monitor's left edge", {-1400, 100, -500, 800}, {-1280, 100, -380, 800}},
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
    EXPECT_EQ(ReadSetting(appdata.path(), L"left"), std::to_wstring(c.expected.left));
    EXPECT_EQ(ReadSetting(appdata.path(), L"right"), std::to_wstring(c.expected.right));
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
