/*
 * Turns the window's phase, and for a show its minimized and maximized look, into the step each
 * caller carries out. The functions keep no state, so each result depends only on the arguments.
 * Only the shown phase lets the look decide, and there minimized wins, so a window both minimized
 * and maximized is restored.
 */
#include "window_phase.h"

ShowStep ChooseShowStep(WindowPhase phase, const WindowLook& look) {
  switch (phase) {
    case WindowPhase::kClosing:
      return ShowStep::kNothing;
    case WindowPhase::kStarting:
      return ShowStep::kAtFirstFrame;
    case WindowPhase::kWaitingInTray:
      return ShowStep::kFirstShow;
    case WindowPhase::kShown:
      break;
  }
  if (look.minimized) {
    return ShowStep::kRestore;
  }
  // A window hidden while maximized still counts as maximized.
  return look.maximized ? ShowStep::kShowMaximized : ShowStep::kShow;
}

FirstFrameStep ChooseFirstFrameStep(bool show_requested,
                                    bool start_in_background,
                                    bool tray_icon_added) {
  if (show_requested) {
    return FirstFrameStep::kFirstShow;
  }
  // Without the tray icon a background start still shows the window, because a window hidden with
  // no icon could never be brought back.
  if (start_in_background && tray_icon_added) {
    return FirstFrameStep::kWaitInTray;
  }
  return FirstFrameStep::kShowThenRestore;
}

QuickAddStep ChooseQuickAddStep(WindowPhase phase) {
  switch (phase) {
    case WindowPhase::kClosing:
      return QuickAddStep::kNothing;
    case WindowPhase::kStarting:
      return QuickAddStep::kShowAtFirstFrame;
    case WindowPhase::kWaitingInTray:
    // Waiting in the tray and shown take the same path: the show and the telling happen at once.
    case WindowPhase::kShown:
      break;
  }
  return QuickAddStep::kShowAndTell;
}
