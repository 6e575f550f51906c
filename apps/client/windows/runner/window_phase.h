#pragma once

// The host window's life as one phase, and the decisions that depend on it:
// pure functions, so that every combination is written down and tested.

// Where the window is in its life. It only moves forward:
// starting → (waiting in the tray →) shown → closing; closing may come from
// any phase.
enum class WindowPhase {
  // Created, the engine's first frame not there yet: nothing can be shown.
  kStarting,
  // Started in the background: the first frame came, the window was never
  // shown; the stored geometry is not read yet.
  kWaitingInTray,
  // Shown at least once (it may be hidden in the tray since): the stored
  // geometry has been read, and saving it is allowed.
  kShown,
  // Ending: nothing brings the window or the icon back.
  kClosing,
};

// What the window looks like now, as far as a show depends on it.
struct WindowLook {
  bool minimized = false;
  bool maximized = false;
};

// How a "show" (the tray's, a second start's, the driver's) is carried out.
enum class ShowStep {
  // Ending: nothing happens.
  kNothing,
  // Before the first frame: kept, and carried out by the first frame.
  kAtFirstFrame,
  // Never shown yet: straight to the remembered place and state, never first
  // to the start-up place.
  kFirstShow,
  // Minimized: restored to its place and state.
  kRestore,
  // Hidden while maximized: comes back maximized.
  kShowMaximized,
  // Anything else: shown as it was.
  kShow,
};

// The step for a "show" in `phase` with the window looking like `look`.
ShowStep ChooseShowStep(WindowPhase phase, const WindowLook& look);

// What the engine's first frame does.
enum class FirstFrameStep {
  // A "show" came before it: the first show, straight to the remembered place.
  kFirstShow,
  // A start in the background with its icon in the tray: stays hidden.
  kWaitInTray,
  // A normal start: shown where it was created, then moved to its remembered
  // place.
  kShowThenRestore,
};

// The first frame's step: `show_requested` when a "show" came before it,
// `start_in_background` for a start at sign-in, `tray_icon_added` when the
// shell took the icon (a window hidden without one could never come back).
FirstFrameStep ChooseFirstFrameStep(bool show_requested,
                                    bool start_in_background,
                                    bool tray_icon_added);

// What a press of the quick-add combination does.
enum class QuickAddStep {
  // Ending: nothing.
  kNothing,
  // Before the first frame: the show waits for it, and the application is
  // told after it.
  kShowAtFirstFrame,
  // The window is shown as "显示主界面" shows it, then the application is told.
  kShowAndTell,
};

// The step for a press in `phase`.
QuickAddStep ChooseQuickAddStep(WindowPhase phase);
