// The quick-add combination end to end: the test plays the application
// through the test port and presses keys with SendInput, as a user would in
// any program; Windows' hotkeys are the desktop's, so these cases run alone.

#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "host_client.h"
#include "host_fixture.h"
#include "keyboard.h"
#include "settings_files.h"
#include "window_channel.h"

namespace orvell {
namespace {

using Value = flutter::EncodableValue;

// Modifiers as RegisterHotKey takes them, and the keys that press them.
constexpr UINT kAlt = 0x0001;        // MOD_ALT
constexpr UINT kControl = 0x0002;    // MOD_CONTROL
constexpr UINT kKeyN = 0x4E;         // 'N'
constexpr UINT kKeyM = 0x4D;         // 'M'
constexpr UINT kHotkeyTaken = 1409;  // ERROR_HOTKEY_ALREADY_REGISTERED

// A window of "another program" in the foreground, where the user presses
// the combination (under Wine, keys pressed while no window has the focus
// reach no hotkey).
class ForegroundWindow {
 public:
  ForegroundWindow()
      : window_(CreateWindowExW(WS_EX_TOPMOST,
                                L"STATIC",
                                L"another program",
                                WS_POPUP | WS_VISIBLE,
                                100,
                                100,
                                200,
                                100,
                                nullptr,
                                nullptr,
                                GetModuleHandleW(nullptr),
                                nullptr)) {
    SetForegroundWindow(window_);
    in_front_ = WaitUntil([this]() { return GetForegroundWindow() == window_; }, 5000);
  }
  bool in_front() const { return in_front_; }
  ~ForegroundWindow() { DestroyWindow(window_); }
  ForegroundWindow(const ForegroundWindow&) = delete;
  ForegroundWindow& operator=(const ForegroundWindow&) = delete;

 private:
  HWND window_;
  bool in_front_ = false;
};

// Ctrl+Alt+`key` pressed and released in another program; `downs`
// key-downs of the key, as a key held down repeats.
void PressCtrlAltElsewhere(WORD key, int downs = 1) {
  ForegroundWindow other;
  ASSERT_TRUE(other.in_front());
  ASSERT_TRUE(PressCtrlAlt(key, downs));
}

// A reply as a line that a failed check can show: "success", "keys=...
// active=...", "error CODE: MESSAGE".
std::string ReplyText(const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) {
    return "no reply";
  }
  auto reply =
      flutter::StandardMethodCodec::GetInstance().DecodeReply(bytes->data(), bytes->size());
  if (!reply) {
    return "undecodable";
  }
  if (reply->kind == flutter::MethodReply::Kind::kError) {
    return "error " + reply->error_code + ": " + reply->error_message.value_or("");
  }
  if (reply->kind == flutter::MethodReply::Kind::kNotImplemented) {
    return "not implemented";
  }
  const auto* map = std::get_if<flutter::EncodableMap>(&reply->result);
  if (map == nullptr) {
    return reply->result.IsNull() ? "success" : "success with another value";
  }
  auto keys = map->find(Value("keys"));
  auto active = map->find(Value("active"));
  const std::string* text = keys != map->end() ? std::get_if<std::string>(&keys->second) : nullptr;
  const bool* on = active != map->end() ? std::get_if<bool>(&active->second) : nullptr;
  return "keys=" + (text ? *text : std::string("null")) +
         " active=" + (on ? (*on ? "true" : "false") : "?");
}

// The number of "onQuickAdd" calls among `sent`.
int QuickAdds(const std::vector<PortClient::SentMessage>& sent) {
  int count = 0;
  for (const PortClient::SentMessage& message : sent) {
    auto call = flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(
        message.message.data(), message.message.size());
    count += call && call->method_name() == "onQuickAdd" ? 1 : 0;
  }
  return count;
}

class HotkeyTest : public HostFixture {
 protected:
  std::string Set(HostProcess& host, const Value& keys) {
    return ReplyText(host.Call(WindowCall("setQuickAddHotkey", keys)));
  }
  std::string Get(HostProcess& host) {
    return ReplyText(host.Call(WindowCall("getQuickAddHotkey", Value())));
  }

  // Waits for the host's next "onQuickAdd" calls, answering each with
  // success; all of them once `count` have come.
  int WaitForQuickAdds(HostProcess& host, int count) {
    int heard = 0;
    WaitUntil([&]() {
      for (const PortClient::SentMessage& message : host.port().TakeSent()) {
        heard += QuickAdds({message});
        host.port().Answer(host.view(), message.number, kSuccess);
      }
      return heard >= count;
    });
    return heard;
  }
};

// Set, then pressed in another program: the minimized window and the one in
// the tray come back in front, and the application hears it once a press,
// however long the keys are held.
TEST_F(HotkeyTest, PressBringsTheWindowForwardAndTellsTheApplicationOnce) {
  auto host = StartShown();
  ASSERT_TRUE(host->port().Listen(host->view(), "orvell/window"));
  EXPECT_EQ(Set(*host, Value("ctrl + alt + n")), "success");
  EXPECT_EQ(Setting(L"quick_add_hotkey"), std::optional<std::wstring>(L"Ctrl+Alt+N"));
  EXPECT_EQ(Get(*host), "keys=Ctrl+Alt+N active=true");

  ShowWindow(host->window(), SW_MINIMIZE);
  ASSERT_TRUE(WaitUntil([&]() { return IsIconic(host->window()) != FALSE; }));
  PressCtrlAltElsewhere(kKeyN);
  EXPECT_EQ(WaitForQuickAdds(*host, 1), 1);
  EXPECT_FALSE(IsIconic(host->window()));
  EXPECT_TRUE(IsWindowVisible(host->window()));
  EXPECT_EQ(GetForegroundWindow(), host->window());

  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  PressCtrlAltElsewhere(kKeyN);
  EXPECT_EQ(WaitForQuickAdds(*host, 1), 1);
  EXPECT_TRUE(host->WaitVisible());
  EXPECT_EQ(GetForegroundWindow(), host->window());

  // Held down while the host takes the press, the key repeating, then let
  // go: one press. Then pressed once more: one more, its call the barrier
  // for anything the held keys left.
  {
    ForegroundWindow other;
    ASSERT_TRUE(other.in_front());
    INPUT downs[] = {KeyInput(VK_CONTROL, false), KeyInput(VK_MENU, false), KeyInput(kKeyN, false)};
    ASSERT_EQ(SendInput(3, downs, sizeof(INPUT)), 3u);
    EXPECT_EQ(WaitForQuickAdds(*host, 1), 1);
    INPUT repeats[] = {KeyInput(kKeyN, false), KeyInput(kKeyN, false), KeyInput(kKeyN, false),
                       KeyInput(kKeyN, false)};
    ASSERT_EQ(SendInput(4, repeats, sizeof(INPUT)), 4u);
    PumpFor(100);
    INPUT ups[] = {KeyInput(kKeyN, true), KeyInput(VK_MENU, true), KeyInput(VK_CONTROL, true)};
    ASSERT_EQ(SendInput(3, ups, sizeof(INPUT)), 3u);
    // A hand is off the keys for a moment before it presses again (the host
    // looks at a key held after a press every 50 ms).
    PumpFor(300);
  }
  PressCtrlAltElsewhere(kKeyN);
  EXPECT_EQ(WaitForQuickAdds(*host, 1), 1);
  ASSERT_TRUE(host->Sync());
  EXPECT_EQ(QuickAdds(host->port().TakeSent()), 0);
  ExitFromTray(*host);
}

// Another program holds the combination asked for: "hotkey_taken", and the
// one in force stays registered and stored.
TEST_F(HotkeyTest, CombinationHeldElsewhereIsRefusedAndTheOldOneStays) {
  auto host = StartShown();
  ASSERT_EQ(Set(*host, Value("Ctrl+Alt+N")), "success");
  ASSERT_TRUE(RegisterHotKey(nullptr, 7, kControl | kAlt, kKeyM));
  EXPECT_EQ(Set(*host, Value("Alt+Ctrl+M")),
            "error hotkey_taken: Ctrl+Alt+M is held by another program");
  EXPECT_EQ(Get(*host), "keys=Ctrl+Alt+N active=true");
  EXPECT_EQ(Setting(L"quick_add_hotkey"), std::optional<std::wstring>(L"Ctrl+Alt+N"));
  // Still the host's: nobody else may take it.
  EXPECT_FALSE(RegisterHotKey(nullptr, 8, kControl | kAlt, kKeyN));
  EXPECT_EQ(GetLastError(), kHotkeyTaken);
  UnregisterHotKey(nullptr, 7);

  // Set again to the one in force: nothing changes. Cleared: freed at once.
  EXPECT_EQ(Set(*host, Value("Ctrl+Alt+N")), "success");
  EXPECT_EQ(Set(*host, Value()), "success");
  EXPECT_EQ(Setting(L"quick_add_hotkey"), std::nullopt);
  EXPECT_EQ(Get(*host), "keys=null active=false");
  EXPECT_TRUE(RegisterHotKey(nullptr, 9, kControl | kAlt, kKeyN)) << GetLastError();
  UnregisterHotKey(nullptr, 9);
  ExitFromTray(*host);
}

// Started in the background at sign-in with a combination stored: a press
// shows the window before the application ever listened, and the press
// reaches it once, when it does.
TEST_F(HotkeyTest, StoredCombinationWorksFromABackgroundStart) {
  WriteSetting(appdata_.path(), L"quick_add_hotkey", L"Ctrl+Alt+N");
  HostOptions options = Options();
  options.arguments = kBackgroundSwitch;
  HostProcess host(options);
  ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
  ASSERT_TRUE(WaitUntil([&]() { return JsonNumber(host.Record(), "next_frame_callbacks") == 1; }));
  EXPECT_FALSE(IsWindowVisible(host.window()));
  PressCtrlAltElsewhere(kKeyN);
  ASSERT_TRUE(host.WaitVisible());
  // Two presses, each sent with no handler there (the empty reply), kept
  // once.
  ASSERT_TRUE(WaitUntil([&]() { return JsonNumber(host.Record(), "orvell/window") == 1; }));
  PressCtrlAltElsewhere(kKeyN);
  ASSERT_TRUE(WaitUntil([&]() { return JsonNumber(host.Record(), "orvell/window") == 2; }));
  ASSERT_TRUE(host.port().Listen(host.view(), "orvell/window"));
  EXPECT_EQ(Get(host), "keys=Ctrl+Alt+N active=true");
  EXPECT_EQ(WaitForQuickAdds(host, 1), 1);
  EXPECT_EQ(Get(host), "keys=Ctrl+Alt+N active=true");
  ASSERT_TRUE(host.Sync());
  EXPECT_EQ(QuickAdds(host.port().TakeSent()), 0) << "told twice";
  ExitFromTray(host);
}

// A press before the engine's first frame: the window comes up with the
// first frame, and the application hears the press after it, not before.
TEST_F(HotkeyTest, PressBeforeTheFirstFrameIsToldAfterTheShow) {
  WriteSetting(appdata_.path(), L"quick_add_hotkey", L"Ctrl+Alt+N");
  HostOptions options = Options();
  FirstFrameHold hold;
  hold.Apply(&options);
  HostProcess host(options);
  ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
  ASSERT_TRUE(WaitUntil([&]() { return host.view() != nullptr; }));
  ASSERT_TRUE(host.port().Listen(host.view(), "orvell/window"));
  PressCtrlAltElsewhere(kKeyN);
  ASSERT_TRUE(host.Sync());
  EXPECT_FALSE(IsWindowVisible(host.window()));
  EXPECT_EQ(QuickAdds(host.port().TakeSent()), 0) << "told before the first frame";
  hold.Release();
  ASSERT_TRUE(host.WaitVisible());
  EXPECT_EQ(WaitForQuickAdds(host, 1), 1);
  ExitFromTray(host);
}

// The stored combination held by another program at a start, or a value
// this host cannot read: the host starts as always, with nothing active, and
// the file keeps what it had.
TEST_F(HotkeyTest, StoredCombinationThatCannotBeHadStartsWithoutIt) {
  WriteSetting(appdata_.path(), L"quick_add_hotkey", L"Ctrl+Alt+N");
  ASSERT_TRUE(RegisterHotKey(nullptr, 7, kControl | kAlt, kKeyN));
  {
    auto host = StartShown();
    EXPECT_EQ(Get(*host), "keys=Ctrl+Alt+N active=false");
    ExitFromTray(*host);
  }
  UnregisterHotKey(nullptr, 7);
  WriteSetting(appdata_.path(), L"quick_add_hotkey", L"Ctrl+Hyper+N");
  auto host = StartShown();
  EXPECT_EQ(Get(*host), "keys=null active=false");
  EXPECT_EQ(Setting(L"quick_add_hotkey"), std::optional<std::wstring>(L"Ctrl+Hyper+N"));
  ExitFromTray(*host);
}

// From the moment the host begins to end, the combination is no longer its
// own: another program can register it while the engine still ends.
TEST_F(HotkeyTest, EndingHostLetsTheCombinationGo) {
  HostOptions options = Options();
  options.environment[L"FLUTTER_STANDIN_SHUTDOWN_MS"] = L"3000";
  auto host = StartShown(options);
  ASSERT_EQ(Set(*host, Value("Ctrl+Alt+N")), "success");
  PostMessageW(host->window(), WM_COMMAND, kMenuExit, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(RegisterHotKey(nullptr, 7, kControl | kAlt, kKeyN)) << GetLastError();
  UnregisterHotKey(nullptr, 7);
  EXPECT_EQ(host->WaitExit(), 0u) << host->Stderr();
}

TEST_F(HotkeyTest, BadArgumentsAreRefusedWithTheirReason) {
  auto host = StartShown();
  const struct {
    const char* method;
    Value argument;
    const char* reply;
  } cases[] = {
      {"setQuickAddHotkey", Value(int32_t{7}),
       "error bad_args: quickAddHotkey must be a string or null"},
      {"setQuickAddHotkey", Value(true), "error bad_args: quickAddHotkey must be a string or null"},
      {"setQuickAddHotkey", Value("Shift+N"), "error bad_args: 'Shift+N' needs Ctrl, Alt or Win"},
      {"setQuickAddHotkey", Value("Ctrl+Alt+N+M"),
       "error bad_args: 'Ctrl+Alt+N+M' names two keys, N and M"},
      {"setQuickAddHotkey", Value("Ctrl+Escape"),
       "error bad_args: 'Escape' is not a modifier or key name"},
      {"getQuickAddHotkey", Value(true), "error bad_args: getQuickAddHotkey takes no arguments"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplyText(host->Call(WindowCall(c.method, c.argument))), c.reply) << c.method;
  }
  EXPECT_EQ(Setting(L"quick_add_hotkey"), std::nullopt);
  ExitFromTray(*host);
}

}  // namespace
}  // namespace orvell
