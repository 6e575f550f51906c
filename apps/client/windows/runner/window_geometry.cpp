#include "window_geometry.h"

#include <algorithm>

namespace {

// Edges of a stored rectangle may be anything, so sizes are taken in 64 bits.
int64_t Extent(LONG low, LONG high) {
  return static_cast<int64_t>(high) - static_cast<int64_t>(low);
}

// The size along one axis: at least `minimum`, then at most `available`.
int64_t FitExtent(int64_t extent, int64_t minimum, int64_t available) {
  return std::min(std::max(extent, minimum), available);
}

}  // namespace

RECT FitRectInside(const RECT& rect, const RECT& work) {
  int64_t work_width = Extent(work.left, work.right);
  int64_t work_height = Extent(work.top, work.bottom);
  int64_t width = FitExtent(Extent(rect.left, rect.right), kMinWindowWidth, work_width);
  int64_t height = FitExtent(Extent(rect.top, rect.bottom), kMinWindowHeight, work_height);
  int64_t max_left = std::max<int64_t>(work.left, work.right - width);
  int64_t max_top = std::max<int64_t>(work.top, work.bottom - height);
  int64_t left = std::clamp<int64_t>(rect.left, work.left, max_left);
  int64_t top = std::clamp<int64_t>(rect.top, work.top, max_top);
  // Inside the work area, so every edge fits in 32 bits again.
  RECT fitted;
  fitted.left = static_cast<LONG>(left);
  fitted.top = static_cast<LONG>(top);
  fitted.right = static_cast<LONG>(left + width);
  fitted.bottom = static_cast<LONG>(top + height);
  return fitted;
}

RECT FitRectToWorkArea(HWND window, RECT rect) {
  HMONITOR monitor = ::MonitorFromRect(&rect, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) {
    monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  }
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) {
    return rect;
  }
  return FitRectInside(rect, info.rcWork);
}

bool IsAtLeastMinimumSize(const RECT& rect) {
  return Extent(rect.left, rect.right) >= kMinWindowWidth &&
         Extent(rect.top, rect.bottom) >= kMinWindowHeight;
}
