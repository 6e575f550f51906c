/*
 * Converts between the quick-add hotkey's text and the modifier flags and virtual key that
 * RegisterHotKey takes. ParseQuickAddHotkey splits the text at each '+', trims spaces, and matches
 * each part against the modifier table first and then, case-insensitively, against KeyOf's
 * letters, digits, F-keys and named keys. It refuses a repeated modifier, a second key, and a
 * combination without Ctrl, Alt or Win. QuickAddHotkeyText goes the other way: it writes the
 * modifiers in table order and then the key through KeyName, so its output parses back to the same
 * value.
 */
#include "quick_add_hotkey.h"

#include <cctype>
#include <vector>

namespace {

struct Modifier {
  const char* name;
  UINT flag;
};
// In the canonical order.
constexpr Modifier kModifiers[] = {
    {"Ctrl", MOD_CONTROL},
    {"Alt", MOD_ALT},
    {"Shift", MOD_SHIFT},
    {"Win", MOD_WIN},
};

struct NamedKey {
  const char* name;
  UINT virtual_key;
};
constexpr NamedKey kNamedKeys[] = {
    {"Space", VK_SPACE},   {"Enter", VK_RETURN}, {"Tab", VK_TAB},   {"Insert", VK_INSERT},
    {"Delete", VK_DELETE}, {"Home", VK_HOME},    {"End", VK_END},   {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT}, {"Up", VK_UP},        {"Down", VK_DOWN}, {"Left", VK_LEFT},
    {"Right", VK_RIGHT},
};

// ASCII case-insensitive equality; names of different lengths fail before any character is
// compared.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Strips only spaces, not tabs: 'Ctrl + N' parses, but a tab beside '+' leaves a part that names
// nothing.
std::string_view Trimmed(std::string_view part) {
  while (!part.empty() && part.front() == ' ') {
    part.remove_prefix(1);
  }
  while (!part.empty() && part.back() == ' ') {
    part.remove_suffix(1);
  }
  return part;
}

// The virtual key that `name` names; 0 for none.
UINT KeyOf(std::string_view name) {
  // One character must be a letter or digit, and it is upper-cased first, so 'n' gives the key of
  // 'N'.
  if (name.size() == 1) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      return static_cast<UINT>(c);  // the virtual keys of letters and digits are their capitals
    }
    return 0;
  }
  // 'F' with one or two digits: 'F12' gives VK_F1 + 11, while 'F0', 'F25' and 'F01' give 0; the
  // leading-zero test refuses 'F01' even though its number is 1.
  if ((name[0] == 'F' || name[0] == 'f') && name.size() <= 3) {
    int number = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') {
        return 0;
      }
      number = number * 10 + (name[i] - '0');
    }
    if (name[1] != '0' && number >= 1 && number <= 24) {
      return static_cast<UINT>(VK_F1 + number - 1);
    }
    return 0;
  }
  for (const NamedKey& key : kNamedKeys) {
    if (SameName(name, key.name)) {
      return key.virtual_key;
    }
  }
  return 0;
}

// The inverse of KeyOf for every key it accepts; an unknown key gives an empty name, and the text
// then ends at '+'.
std::string KeyName(UINT virtual_key) {
  if ((virtual_key >= 'A' && virtual_key <= 'Z') || (virtual_key >= '0' && virtual_key <= '9')) {
    return std::string(1, static_cast<char>(virtual_key));
  }
  if (virtual_key >= VK_F1 && virtual_key <= VK_F24) {
    return "F" + std::to_string(virtual_key - VK_F1 + 1);
  }
  for (const NamedKey& key : kNamedKeys) {
    if (key.virtual_key == virtual_key) {
      return key.name;
    }
  }
  return std::string();
}

}  // namespace

std::variant<QuickAddHotkey, std::string> ParseQuickAddHotkey(std::string_view text) {
  // Every error message but the unknown-name one quotes the whole input, so the quoted form is
  // built once.
  const std::string quoted = "'" + std::string(text) + "'";
  QuickAddHotkey hotkey;
  std::string key_name;
  size_t start = 0;
  for (;;) {
    // Each pass takes the part up to the next '+'; with none left, substr(start, npos) takes the
    // rest and the loop ends after it. 'Ctrl++N' yields an empty middle part and is refused.
    const size_t end = text.find('+', start);
    const std::string_view part =
        Trimmed(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (part.empty()) {
      return quoted + " has an empty part";
    }
    const Modifier* modifier = nullptr;
    // Modifier names are tried before key names; no modifier name is also a key name.
    for (const Modifier& candidate : kModifiers) {
      if (SameName(part, candidate.name)) {
        modifier = &candidate;
      }
    }
    if (modifier != nullptr) {
      if (hotkey.modifiers & modifier->flag) {
        return quoted + " names " + modifier->name + " twice";
      }
      hotkey.modifiers |= modifier->flag;
    } else if (const UINT key = KeyOf(part)) {
      // key_name keeps the first key as the user spelled it, so the message quotes both keys as
      // typed.
      if (hotkey.virtual_key != 0) {
        return quoted + " names two keys, " + key_name + " and " + std::string(part);
      }
      hotkey.virtual_key = key;
      key_name = std::string(part);
    } else {
      return "'" + std::string(part) + "' is not a modifier or key name";
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  if (hotkey.virtual_key == 0) {
    return quoted + " names no key";
  }
  // Shift does not count here, so 'Shift+A' is refused.
  if ((hotkey.modifiers & (MOD_CONTROL | MOD_ALT | MOD_WIN)) == 0) {
    return quoted + " needs Ctrl, Alt or Win";
  }
  return hotkey;
}

std::string QuickAddHotkeyText(const QuickAddHotkey& hotkey) {
  std::string text;
  for (const Modifier& modifier : kModifiers) {
    if (hotkey.modifiers & modifier.flag) {
      text += std::string(modifier.name) + "+";
    }
  }
  return text + KeyName(hotkey.virtual_key);
}
