#pragma once

#include <windows.h>

#include <cstdint>

// The smallest window size that is saved or restored, in physical pixels.
constexpr int32_t kMinWindowWidth = 640;
constexpr int32_t kMinWindowHeight = 480;

// Fits `rect` into `work`: the size is raised to the minimum, then lowered to
// the work area's size (the work area wins), and the rectangle is moved the
// least distance that puts it inside. Any input is safe, however far apart
// its edges are.
RECT FitRectInside(const RECT& rect, const RECT& work);

// Fits `rect` into the work area of the monitor it overlaps most or, when it
// overlaps none, of the monitor of `window`. Returns `rect` unchanged when no
// monitor can be asked.
RECT FitRectToWorkArea(HWND window, RECT rect);

// True when the rectangle is at least the minimum size; the differences are
// taken without overflow.
bool IsAtLeastMinimumSize(const RECT& rect);
