// The tray icon, its menu and balloon, and hiding to it, end to end. The
// shell holds an icon exactly when NIM_MODIFY on its record succeeds.

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "host_contract.h"
#include "host_fixture.h"
#include "window_channel.h"

namespace orvell {
namespace {

// The popup menu of `process_id` while it is open.
HWND OpenMenu(DWORD process_id) {
  HWND found = nullptr;
  WaitUntil(
      [&]() {
        for (HWND menu = FindWindowW(L"#32768", nullptr); menu;
             menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
          DWORD owner = 0;
          GetWindowThreadProcessId(menu, &owner);
          if (owner == process_id && IsWindowVisible(menu)) {
            found = menu;
            return true;
          }
        }
        return false;
      },
      5000);
  return found;
}

void PressKey(HWND window, UINT key) {
  PostMessageW(window, WM_KEYDOWN, key, 0);
  PostMessageW(window, WM_KEYUP, key, 0xC0000000);
}

// Sends a message without waiting for a modal loop it may start.
LRESULT SendWithin(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool* answered) {
  DWORD_PTR result = 0;
  *answered = SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, 300, &result) != 0;
  return static_cast<LRESULT>(result);
}

using TrayTest = HostFixture;

TEST_F(TrayTest, IconLivesFromStartToExit) {
  auto host = StartShown();
  HWND window = host->window();
  EXPECT_TRUE(TrayIconExists(window));
  ExitFromTray(*host);
  EXPECT_FALSE(TrayIconExists(window));
}

TEST_F(TrayTest, CloseHidesToTheTrayAndKeepsTheEngineRunning) {
  auto host = StartShown();
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  ASSERT_TRUE(host->Sync());
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(TrayIconExists(host->window()));
  EXPECT_EQ(host->Call(WindowCall("setCloseToTray", flutter::EncodableValue(true))),
            (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_NE(host->Record(), "");
  ExitFromTray(*host);
}

TEST_F(TrayTest, CloseThatIsNotToTheTrayRemovesTheIcon) {
  WriteSetting(appdata_.path(), L"close_to_tray", L"0");
  auto host = StartShown();
  HWND window = host->window();
  EXPECT_TRUE(TrayIconExists(window));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(host->WaitExit(), 0u);
  EXPECT_FALSE(TrayIconExists(window));
  EXPECT_EQ(Setting(L"right"), L"1290");
}

TEST_F(TrayTest, SwitchTurnedOffAtRunTimeMakesTheNextCloseEndTheProgram) {
  auto host = StartShown();
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  // Turned off while hidden: the window stays hidden.
  EXPECT_EQ(host->Call(WindowCall("setCloseToTray", flutter::EncodableValue(false))),
            (std::vector<uint8_t>{0x00, 0x00}));
  ASSERT_TRUE(host->Sync());
  EXPECT_FALSE(IsWindowVisible(host->window()));
  PostMessageW(host->window(), WM_COMMAND, kMenuShowMainWindow, 0);
  ASSERT_TRUE(host->WaitVisible());
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(host->WaitExit(), 0u);
  EXPECT_EQ(Setting(L"close_to_tray"), L"0");
}

TEST_F(TrayTest, ShowMainWindowBringsTheWindowBackAsItWas) {
  struct Case {
    const char* what;
    int state;  // SW_MAXIMIZE, SW_MINIMIZE or SW_SHOWNORMAL before hiding
    bool hide;
    bool maximized_after;
  };
  const Case cases[] = {
      {"hidden while maximized", SW_MAXIMIZE, true, true},
      {"hidden while normal", SW_SHOWNORMAL, true, false},
      {"minimized", SW_MINIMIZE, false, false},
      {"shown and normal", SW_SHOWNORMAL, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir appdata;
    HostOptions options = Options();
    options.environment[L"APPDATA"] = appdata.path();
    auto host = StartShown(options);
    HWND window = host->window();
    ShowWindow(window, c.state);
    ASSERT_TRUE(host->Sync());
    if (c.hide) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      ASSERT_TRUE(host->WaitVisible(false));
    }
    // Something else in front, so that coming back means coming to the front.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(other);
    DispatchPending();
    PostMessageW(window, WM_COMMAND, kMenuShowMainWindow, 0);
    EXPECT_TRUE(WaitUntil([&]() {
      return IsWindowVisible(window) && !IsIconic(window) && GetForegroundWindow() == window;
    })) << "visible "
        << IsWindowVisible(window) << " iconic " << IsIconic(window);
    EXPECT_EQ(IsZoomed(window) != 0, c.maximized_after);
    DestroyWindow(other);
    ExitFromTray(*host);
  }
}

TEST_F(TrayTest, TrayCallbackEventsAreAllAnsweredWithZero) {
  auto host = StartShown();
  HWND window = host->window();
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  // Events that do nothing: the window stays hidden, no menu opens.
  for (UINT event : {UINT{WM_LBUTTONUP}, UINT{WM_LBUTTONDOWN}, UINT{WM_MOUSEMOVE},
                     UINT{WM_RBUTTONDOWN}, UINT{0x400}, UINT{0}}) {
    SCOPED_TRACE(event);
    bool answered = false;
    EXPECT_EQ(SendWithin(window, kTrayCallbackMessage, 1, MAKELPARAM(event, 1), &answered), 0);
    EXPECT_TRUE(answered);
  }
  ASSERT_TRUE(host->Sync());
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(OpenMenu(host->id()) == nullptr, true);
  // A double-click shows the window; the identifier in wParam is not looked at.
  bool answered = false;
  EXPECT_EQ(SendWithin(window, kTrayCallbackMessage, 7, WM_LBUTTONDBLCLK, &answered), 0);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(host->WaitVisible());
  ExitFromTray(*host);
}

TEST_F(TrayTest, MenuOpensForTheRightButtonAndTheContextMenuEvent) {
  struct Case {
    const char* what;
    UINT event;
    int downs;  // entries down from the top: 1 "show", 2 "exit", 0 dismiss
  };
  const Case cases[] = {
      {"right button, show", WM_RBUTTONUP, 1},
      {"context menu, dismissed", WM_CONTEXTMENU, 0},
      {"right button, exit", WM_RBUTTONUP, 2},
  };
  auto host = StartShown();
  HWND window = host->window();
  int place = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(host->WaitVisible(false));
    // Moved while hidden, to a place of this case's own: only a save after
    // the close can store it.
    place += 10;
    SetWindowPos(window, nullptr, place, 200, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
    PostMessageW(window, kTrayCallbackMessage, 1, c.event);
    HWND menu = OpenMenu(host->id());
    ASSERT_NE(menu, nullptr);
    if (c.downs == 0) {
      PressKey(menu, VK_ESCAPE);
    } else {
      for (int i = 0; i < c.downs; ++i) {
        PressKey(menu, VK_DOWN);
      }
      PressKey(menu, VK_RETURN);
    }
    EXPECT_TRUE(WaitUntil([&]() { return !IsWindowVisible(menu); }, 5000));
    if (c.downs == 1) {
      EXPECT_TRUE(host->WaitVisible());
    } else if (c.downs == 2) {
      EXPECT_EQ(host->WaitExit(), 0u);
      EXPECT_FALSE(TrayIconExists(window));
      EXPECT_EQ(Setting(L"left"), std::to_wstring(place));
      EXPECT_EQ(Setting(L"right"), std::to_wstring(place + 900));
    } else {
      ASSERT_TRUE(host->Sync());
      EXPECT_FALSE(IsWindowVisible(window));
      EXPECT_TRUE(host->Running());
    }
  }
}

TEST_F(TrayTest, CommandsFromAnotherProcessActLikeTheMenu) {
  auto host = StartShown();
  HWND window = host->window();
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  // Any other identifier goes to the base and does nothing here.
  EXPECT_EQ(SendMessageW(window, WM_COMMAND, 1003, 0), 0);
  ASSERT_TRUE(host->Sync());
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(host->Running());
  EXPECT_EQ(SendMessageW(window, WM_COMMAND, kMenuShowMainWindow, 0), 0);
  EXPECT_TRUE(IsWindowVisible(window));
  // Only the low word is the identifier.
  EXPECT_EQ(SendMessageW(window, WM_COMMAND, MAKEWPARAM(kMenuExit, 1), 0), 0);
  EXPECT_EQ(host->WaitExit(), 0u);
}

// Before the first frame there is nothing to show: the double-click is
// remembered and the first frame shows the window straight at its
// remembered place, never first as a blank window at the start-up place.
TEST_F(TrayTest, DoubleClickBeforeTheFirstFrameShowsAtTheFirstFrame) {
  WriteGeometry(appdata_.path(), {300, 200, 1100, 800});
  HostOptions options = Options();
  FirstFrameHold hold;
  hold.Apply(&options);
  HostProcess host(options);
  ASSERT_NE(host.WaitForWindow(), nullptr);
  // The window exists a moment before its view, of which the record is asked.
  ASSERT_TRUE(WaitUntil([&]() { return host.view() != nullptr; }));
  // Sent, not posted: handled when the call returns.
  SendMessageW(host.window(), kTrayCallbackMessage, kTrayIconId, WM_LBUTTONDBLCLK);
  EXPECT_FALSE(IsWindowVisible(host.window()));
  EXPECT_EQ(JsonNumber(host.Record(), "frames"), 0);
  hold.Release();
  ASSERT_TRUE(host.WaitVisible());
  EXPECT_EQ(OuterRect(host.window()), (RECT{300, 200, 1100, 800}));
  EXPECT_EQ(JsonNumber(host.Record(), "next_frame_callbacks"), 1);
}

}  // namespace
}  // namespace orvell
