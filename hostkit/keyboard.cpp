/*
 * Builds SendInput keyboard events and sends Ctrl+Alt+key as one batch: both modifiers down, the
 * key down `downs` times, then key, Alt and Ctrl up in reverse order.
 */
#include "keyboard.h"

namespace orvell {

INPUT KeyInput(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

bool PressCtrlAlt(WORD key, int downs) {
  std::vector<INPUT> inputs{KeyInput(VK_CONTROL, false), KeyInput(VK_MENU, false)};
  for (int i = 0; i < downs; ++i) {
    inputs.push_back(KeyInput(key, false));
  }
  for (const INPUT& up :
       {KeyInput(key, true), KeyInput(VK_MENU, true), KeyInput(VK_CONTROL, true)}) {
    inputs.push_back(up);
  }
  // Succeeds only when every queued event was injected, so a partial batch reports false.
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

}  // namespace orvell
