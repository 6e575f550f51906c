#pragma once

#include <windows.h>

namespace orvell {

// A window made at (10, 10) with 1280 × 720 logical pixels: its outer
// rectangle at each of the common DPIs (scaled values cut toward zero).
struct DpiCase {
  UINT dpi;
  RECT outer;
};
inline constexpr DpiCase kDpiCases[] = {
    {96, {10, 10, 1290, 730}},
    {120, {12, 12, 1612, 912}},
    {144, {15, 15, 1935, 1095}},
};

}  // namespace orvell
