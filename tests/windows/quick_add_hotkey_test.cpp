// The quick-add combination's text: what is read, how it is printed, and
// why a text is refused.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <variant>
#include <vector>

#include "quick_add_hotkey.h"

namespace {

// Checks that ParseQuickAddHotkey turns text into a hotkey or a refusal, and that
// QuickAddHotkeyText prints a hotkey back as text. The parse result is a variant that holds either
// a QuickAddHotkey or the reason for refusing the text as a std::string. Accepted texts may use
// any case, any part order and spaces around parts, and they all print in one fixed form.
TEST(QuickAddHotkeyTest, TextsReadAsTheCombinationsTheyName) {
  // Modifiers as RegisterHotKey takes them: MOD_ALT 1, MOD_CONTROL 2,
  // MOD_SHIFT 4, MOD_WIN 8; keys as Windows numbers them.
  struct Case {
    const char* text;
    // The sum of the modifier flags. For example, Shift+Win is 4 + 8 = 0x000C.
    UINT modifiers;
    UINT virtual_key;
    // The printed form puts modifiers in the order Ctrl, Alt, Shift, Win, then the key, whatever
    // order the text used. So "N+Ctrl" prints as "Ctrl+N".
    const char* canonical;
  };
  for (const Case& c : std::vector<Case>{
           {"Ctrl+Alt+N", 0x0003, 0x4E, "Ctrl+Alt+N"},
           {"alt + ctrl + n", 0x0003, 0x4E, "Ctrl+Alt+N"},
           {"  WIN+shift+7 ", 0x000C, 0x37, "Shift+Win+7"},
           {"Ctrl+Alt+Shift+Win+Space", 0x000F, 0x20, "Ctrl+Alt+Shift+Win+Space"},
           {"Ctrl+F1", 0x0002, 0x70, "Ctrl+F1"},
           {"Alt+f24", 0x0001, 0x87, "Alt+F24"},
           {"Ctrl+Enter", 0x0002, 0x0D, "Ctrl+Enter"},
           {"Ctrl+Tab", 0x0002, 0x09, "Ctrl+Tab"},
           {"Ctrl+Insert", 0x0002, 0x2D, "Ctrl+Insert"},
           {"Ctrl+Delete", 0x0002, 0x2E, "Ctrl+Delete"},
           {"Ctrl+Home", 0x0002, 0x24, "Ctrl+Home"},
           {"Ctrl+End", 0x0002, 0x23, "Ctrl+End"},
           {"Ctrl+pageup", 0x0002, 0x21, "Ctrl+PageUp"},
           {"Ctrl+PageDown", 0x0002, 0x22, "Ctrl+PageDown"},
           {"Win+Up", 0x0008, 0x26, "Win+Up"},
           {"Win+Down", 0x0008, 0x28, "Win+Down"},
           {"Win+Left", 0x0008, 0x25, "Win+Left"},
           {"Win+Right", 0x0008, 0x27, "Win+Right"},
           {"N+Ctrl", 0x0002, 0x4E, "Ctrl+N"},
       }) {
    const auto parsed = ParseQuickAddHotkey(c.text);
    const QuickAddHotkey* hotkey = std::get_if<QuickAddHotkey>(&parsed);
    // Google Test builds the streamed message only when the assertion fails. So
    // std::get<std::string> runs only when the variant holds a reason, and that reason is shown.
    ASSERT_NE(hotkey, nullptr) << c.text << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(hotkey->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(hotkey->virtual_key, c.virtual_key) << c.text;
    EXPECT_EQ(QuickAddHotkeyText(*hotkey), c.canonical) << c.text;
  }
}

TEST(QuickAddHotkeyTest, BadTextsAreRefusedWithTheirReason) {
  struct Case {
    const char* text;
    // A part that is not a known name is quoted alone, as in 'Esc'. Faults of the whole
    // combination quote the entire text.
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {"Ctrl+Alt+Q+W", "'Ctrl+Alt+Q+W' names two keys, Q and W"},
           {"Ctrl+Alt", "'Ctrl+Alt' names no key"},
           {"Ctrl+Ctrl+N", "'Ctrl+Ctrl+N' names Ctrl twice"},
           {"Shift+N", "'Shift+N' needs Ctrl, Alt or Win"},
           {"N", "'N' needs Ctrl, Alt or Win"},
           {"Ctrl+Esc", "'Esc' is not a modifier or key name"},
           {"Ctrl+F25", "'F25' is not a modifier or key name"},
           {"Ctrl+F0", "'F0' is not a modifier or key name"},
           {"Ctrl+F01", "'F01' is not a modifier or key name"},
           {"Ctrl+Page Up", "'Page Up' is not a modifier or key name"},
           {"Control+N", "'Control' is not a modifier or key name"},
           {"Ctrl+\xC3\x91", "'\xC3\x91' is not a modifier or key name"},
           {"Ctrl++N", "'Ctrl++N' has an empty part"},
           {"Ctrl+N+", "'Ctrl+N+' has an empty part"},
           {"", "'' has an empty part"},
       }) {
    const auto parsed = ParseQuickAddHotkey(c.text);
    const std::string* reason = std::get_if<std::string>(&parsed);
    // The pointer is null when the text parsed into a hotkey, and that case stops with "was
    // taken".
    ASSERT_NE(reason, nullptr) << c.text << " was taken";
    // The comparison is exact, so any change to the wording of a reason fails here.
    EXPECT_EQ(*reason, c.reason);
  }
}

}  // namespace
