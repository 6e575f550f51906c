// Which show happens, and what the first frame does, for every phase and
// look of the window: pure decisions, as tables.

#include <gtest/gtest.h>

#include "window_phase.h"

namespace {

const char* Name(ShowStep step) {
  switch (step) {
    case ShowStep::kNothing:
      return "nothing";
    case ShowStep::kAtFirstFrame:
      return "at the first frame";
    case ShowStep::kFirstShow:
      return "first show";
    case ShowStep::kRestore:
      return "restore";
    case ShowStep::kShowMaximized:
      return "show maximized";
    case ShowStep::kShow:
      return "show";
  }
  return "?";
}

TEST(WindowPhaseTest, ShowStepFollowsThePhaseAndTheLook) {
  struct Case {
    const char* what;
    WindowPhase phase;
    WindowLook look;
    ShowStep expected;
  };
  const WindowLook plain{false, false};
  const WindowLook minimized{true, false};
  const WindowLook maximized{false, true};
  const WindowLook minimized_from_maximized{true, true};
  const Case cases[] = {
      // Ending: nothing comes back, whatever the window looks like.
      {"closing, plain", WindowPhase::kClosing, plain, ShowStep::kNothing},
      {"closing, minimized", WindowPhase::kClosing, minimized, ShowStep::kNothing},
      {"closing, maximized", WindowPhase::kClosing, maximized, ShowStep::kNothing},
      // No frame yet: the first frame carries the show out.
      {"starting, plain", WindowPhase::kStarting, plain, ShowStep::kAtFirstFrame},
      {"starting, maximized", WindowPhase::kStarting, maximized, ShowStep::kAtFirstFrame},
      // Never shown: straight to the remembered place, even when the window
      // was minimized or maximized at its creation.
      {"waiting, plain", WindowPhase::kWaitingInTray, plain, ShowStep::kFirstShow},
      {"waiting, minimized", WindowPhase::kWaitingInTray, minimized, ShowStep::kFirstShow},
      {"waiting, maximized", WindowPhase::kWaitingInTray, maximized, ShowStep::kFirstShow},
      // Shown before: as it was.
      {"shown, plain", WindowPhase::kShown, plain, ShowStep::kShow},
      {"shown, minimized", WindowPhase::kShown, minimized, ShowStep::kRestore},
      {"shown, maximized", WindowPhase::kShown, maximized, ShowStep::kShowMaximized},
      {"shown, minimized from maximized", WindowPhase::kShown, minimized_from_maximized,
       ShowStep::kRestore},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(Name(ChooseShowStep(c.phase, c.look)), Name(c.expected)) << c.what;
  }
}

TEST(WindowPhaseTest, FirstFrameStepFollowsTheStart) {
  struct Case {
    const char* what;
    bool show_requested;
    bool background;
    bool icon;
    FirstFrameStep expected;
  };
  const Case cases[] = {
      {"a normal start", false, false, true, FirstFrameStep::kShowThenRestore},
      {"a normal start without an icon", false, false, false, FirstFrameStep::kShowThenRestore},
      {"in the background", false, true, true, FirstFrameStep::kWaitInTray},
      // Hidden without an icon, the window could never come back.
      {"in the background, icon refused", false, true, false, FirstFrameStep::kShowThenRestore},
      {"shown before the frame", true, false, true, FirstFrameStep::kFirstShow},
      {"in the background, shown before the frame", true, true, true, FirstFrameStep::kFirstShow},
      {"in the background, shown before the frame, no icon", true, true, false,
       FirstFrameStep::kFirstShow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(ChooseFirstFrameStep(c.show_requested, c.background, c.icon)),
              static_cast<int>(c.expected))
        << c.what;
  }
}

// A press of the quick-add combination: nothing while ending, the show kept
// for the first frame before it, and "显示主界面"'s show then the application
// told once the window can be shown.
TEST(WindowPhaseTest, QuickAddPressFollowsThePhase) {
  EXPECT_EQ(ChooseQuickAddStep(WindowPhase::kStarting), QuickAddStep::kShowAtFirstFrame);
  EXPECT_EQ(ChooseQuickAddStep(WindowPhase::kWaitingInTray), QuickAddStep::kShowAndTell);
  EXPECT_EQ(ChooseQuickAddStep(WindowPhase::kShown), QuickAddStep::kShowAndTell);
  EXPECT_EQ(ChooseQuickAddStep(WindowPhase::kClosing), QuickAddStep::kNothing);
}

}  // namespace
