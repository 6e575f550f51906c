#pragma once

#include <windows.h>

#include <vector>

namespace orvell {

// A key-down or key-up of the virtual key `key`, for SendInput.
INPUT KeyInput(WORD key, bool up);

// Ctrl+Alt+`key` pressed and released, with `downs` key-downs of the key, as a
// key held down repeats; false when SendInput did not take them all.
bool PressCtrlAlt(WORD key, int downs = 1);

}  // namespace orvell
