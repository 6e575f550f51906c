#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <variant>

// The quick-add combination as the application names it: modifiers and one
// key joined by "+" ("Ctrl+Alt+N"), case and spaces around "+" ignored;
// modifiers Ctrl, Alt, Shift, Win; keys A-Z, 0-9, F1-F24, Space, Enter, Tab,
// Insert, Delete, Home, End, PageUp, PageDown, Up, Down, Left, Right. At
// least one of Ctrl, Alt or Win: Shift alone with a key would take typing
// from every other program.
struct QuickAddHotkey {
  // MOD_CONTROL, MOD_ALT, MOD_SHIFT, MOD_WIN, as RegisterHotKey takes them.
  UINT modifiers = 0;
  UINT virtual_key = 0;

  bool operator==(const QuickAddHotkey& other) const {
    return modifiers == other.modifiers && virtual_key == other.virtual_key;
  }
  bool operator!=(const QuickAddHotkey& other) const { return !(*this == other); }
};

// The combination that `text` names, or a short English sentence that says
// what is wrong with it.
std::variant<QuickAddHotkey, std::string> ParseQuickAddHotkey(std::string_view text);

// "Ctrl+Alt+Shift+Win+Key" in that order, the key's name as listed above.
std::string QuickAddHotkeyText(const QuickAddHotkey& hotkey);
