// The host window in this process, with the shell's notification-icon call
// redirected through the program's import table: what the tray code hands to
// the shell, how often, and what happens when the shell refuses the icon.

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include <flutter/standard_method_codec.h>

#include "flutter_window.h"
#include "host_client.h"
#include "host_contract.h"
#include "import_redirect.h"
#include "second_start.h"
#include "settings_files.h"

namespace {

using orvell::SettingsFolder;
using orvell::SettingsPath;

// What the host asked of the shell.
struct ShellCall {
  DWORD message;
  NOTIFYICONDATAW record;
};
std::vector<ShellCall> shell_calls;

// The host's steps, in the order it took them, as the engine and the shell saw them.
std::vector<std::string> events;
bool shell_refuses_add = false;
// Runs inside the shell's call that removes the icon, as the shell's calls
// dispatch sent messages while they wait.
void (*while_removing_icon)(HWND) = nullptr;
// No shell at all: every call is refused.
bool shell_gone = false;
decltype(&Shell_NotifyIconW) real_notify_icon = nullptr;

BOOL WINAPI FakeNotifyIcon(DWORD message, PNOTIFYICONDATAW record) {
  shell_calls.push_back({message, *record});
  events.push_back(message == NIM_ADD      ? "icon added"
                   : message == NIM_DELETE ? "icon removed"
                                           : "icon changed");
  if (message == NIM_DELETE && while_removing_icon != nullptr) {
    while_removing_icon(record->hWnd);
  }
  if ((message == NIM_ADD && shell_refuses_add) || shell_gone) {
    return FALSE;
  }
  return real_notify_icon(message, record);
}

// Plugin names for which the host asked the engine for a registrar.
std::vector<std::string> registrar_requests;
decltype(&FlutterDesktopEngineGetPluginRegistrar) real_get_registrar = nullptr;

FlutterDesktopPluginRegistrarRef FakeGetRegistrar(FlutterDesktopEngineRef engine,
                                                  const char* plugin_name) {
  registrar_requests.push_back(plugin_name);
  events.push_back(std::string("plugin ") + plugin_name);
  return real_get_registrar(engine, plugin_name);
}

decltype(&FlutterDesktopMessengerSetCallback) real_set_callback = nullptr;
void FakeSetCallback(FlutterDesktopMessengerRef messenger,
                     const char* channel,
                     FlutterDesktopMessageCallback callback,
                     void* user_data) {
  events.push_back(std::string("channel ") + channel + (callback ? " handled" : " closed"));
  real_set_callback(messenger, channel, callback, user_data);
}

decltype(&FlutterDesktopEngineSetNextFrameCallback) real_set_next_frame = nullptr;
void FakeSetNextFrame(FlutterDesktopEngineRef engine,
                      FlutterDesktopVoidCallback callback,
                      void* user_data) {
  events.push_back("next-frame callback");
  real_set_next_frame(engine, callback, user_data);
}

decltype(&FlutterDesktopViewControllerForceRedraw) real_force_redraw = nullptr;
void FakeForceRedraw(FlutterDesktopViewControllerRef controller) {
  events.push_back("redraw");
  real_force_redraw(controller);
}

decltype(&FlutterDesktopViewControllerDestroy) real_destroy_controller = nullptr;
void FakeDestroyController(FlutterDesktopViewControllerRef controller) {
  events.push_back("view controller released");
  real_destroy_controller(controller);
}

decltype(&SetParent) real_set_parent = nullptr;
HWND WINAPI FakeSetParent(HWND child, HWND parent) {
  events.push_back("content attached");
  return real_set_parent(child, parent);
}

decltype(&ShowWindow) real_show_window = nullptr;
BOOL WINAPI FakeShowWindow(HWND window, int command) {
  if (command == SW_HIDE) {
    events.push_back(IsWindowVisible(window) ? "window hidden" : "hidden window hidden");
  }
  return real_show_window(window, command);
}

// Wine never reports that Windows is shutting down; the fake can.
bool shutting_down = false;
decltype(&GetSystemMetrics) real_get_system_metrics = nullptr;

int WINAPI FakeGetSystemMetrics(int index) {
  if (index == SM_SHUTTINGDOWN && shutting_down) {
    return 1;
  }
  return real_get_system_metrics(index);
}

// What the shell sends every top-level window when its task bar is made anew.
void SendTaskbarCreated(HWND window) {
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

int CountCalls(DWORD message) {
  int count = 0;
  for (const ShellCall& call : shell_calls) {
    count += call.message == message;
  }
  return count;
}

class FlutterWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    real_notify_icon = RedirectImport(L"shell32.dll", "Shell_NotifyIconW", &FakeNotifyIcon);
    real_get_system_metrics =
        RedirectImport(L"user32.dll", "GetSystemMetrics", &FakeGetSystemMetrics);
    real_get_registrar = RedirectImport(
        L"flutter_windows.dll", "FlutterDesktopEngineGetPluginRegistrar", &FakeGetRegistrar);
    real_set_callback = RedirectImport(L"flutter_windows.dll", "FlutterDesktopMessengerSetCallback",
                                       &FakeSetCallback);
    real_set_next_frame = RedirectImport(
        L"flutter_windows.dll", "FlutterDesktopEngineSetNextFrameCallback", &FakeSetNextFrame);
    real_force_redraw = RedirectImport(L"flutter_windows.dll",
                                       "FlutterDesktopViewControllerForceRedraw", &FakeForceRedraw);
    real_destroy_controller = RedirectImport(
        L"flutter_windows.dll", "FlutterDesktopViewControllerDestroy", &FakeDestroyController);
    real_set_parent = RedirectImport(L"user32.dll", "SetParent", &FakeSetParent);
    real_show_window = RedirectImport(L"user32.dll", "ShowWindow", &FakeShowWindow);
  }

  static void TearDownTestSuite() {
    RestoreImport(L"shell32.dll", "Shell_NotifyIconW", &FakeNotifyIcon);
    RestoreImport(L"user32.dll", "GetSystemMetrics", &FakeGetSystemMetrics);
    RestoreImport(L"flutter_windows.dll", "FlutterDesktopEngineGetPluginRegistrar",
                  &FakeGetRegistrar);
    RestoreImport(L"flutter_windows.dll", "FlutterDesktopMessengerSetCallback", &FakeSetCallback);
    RestoreImport(L"flutter_windows.dll", "FlutterDesktopEngineSetNextFrameCallback",
                  &FakeSetNextFrame);
    RestoreImport(L"flutter_windows.dll", "FlutterDesktopViewControllerForceRedraw",
                  &FakeForceRedraw);
    RestoreImport(L"flutter_windows.dll", "FlutterDesktopViewControllerDestroy",
                  &FakeDestroyController);
    RestoreImport(L"user32.dll", "SetParent", &FakeSetParent);
    RestoreImport(L"user32.dll", "ShowWindow", &FakeShowWindow);
  }

  void SetUp() override {
    shell_calls.clear();
    registrar_requests.clear();
    events.clear();
    shell_refuses_add = false;
    shell_gone = false;
    shutting_down = false;
    while_removing_icon = nullptr;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    appdata_ = std::wstring(temp) + L"orvell-window-test-" + std::to_wstring(GetTickCount());
    CreateDirectoryW(appdata_.c_str(), nullptr);
    SetEnvironmentVariableW(L"APPDATA", appdata_.c_str());
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_FAIL", nullptr);
  }

  void TearDown() override {
    std::wstring folder = SettingsFolder(appdata_);
    DeleteFileW(SettingsPath(appdata_).c_str());
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(appdata_.c_str());
  }

  // Creates the window and waits for its first frame.
  bool CreateShown(FlutterWindow& window) {
    if (!window.CreateFrame(L"Orvell \u6E05\u5355", {10, 10}, {1280, 720})) {
      return false;
    }
    for (int i = 0; i < 200 && !IsWindowVisible(window.NativeHandle()); ++i) {
      orvell::PumpFor(10);
    }
    return IsWindowVisible(window.NativeHandle()) != FALSE;
  }

  std::wstring appdata_;
};

TEST_F(FlutterWindowTest, IconRecordIsFilledAsTheShellExpectsIt) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(CreateShown(window));
  // The teardown at the start of CreateFrame called no shell function.
  ASSERT_GE(shell_calls.size(), 1u);
  const ShellCall& add = shell_calls[0];
  EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(add.record.cbSize, 976u);
  EXPECT_EQ(add.record.hWnd, window.NativeHandle());
  EXPECT_EQ(add.record.uID, 1u);
  EXPECT_EQ(add.record.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(add.record.uCallbackMessage, kTrayCallbackMessage);
  // The program's own icon 101, the one the window class shows.
  EXPECT_EQ(add.record.hIcon, LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)));
  EXPECT_NE(add.record.hIcon, nullptr);
  EXPECT_STREQ(add.record.szTip, L"Orvell \u6E05\u5355");
  EXPECT_EQ(add.record.dwInfoFlags, 0u);
  EXPECT_EQ(add.record.szInfo[0], L'\0');
  // The plugins were registered before, each once, secure storage first.
  EXPECT_EQ(registrar_requests, (std::vector<std::string>{"FlutterSecureStorageWindowsPlugin",
                                                          "FlutterTimezonePluginCApi"}));
}

TEST_F(FlutterWindowTest, CreationAndTeardownStepsComeInTheirOrder) {
  {
    FlutterWindow window(flutter::DartProject(L"data"));
    window.SetClosingHandler([]() { events.push_back("closing"); });
    ASSERT_TRUE(window.CreateFrame(L"Orvell \u6E05\u5355", {10, 10}, {1280, 720}));
    EXPECT_EQ(events, (std::vector<std::string>{
                          "plugin FlutterSecureStorageWindowsPlugin",
                          "plugin FlutterTimezonePluginCApi",
                          "content attached",
                          "icon added",
                          "channel orvell/window handled",
                          "next-frame callback",
                          "redraw",
                      }));
    events.clear();
    // A close that ends the window: the teardown of WM_DESTROY.
    shutting_down = true;
    SendMessageW(window.NativeHandle(), WM_CLOSE, 0, 0);
    ASSERT_EQ(window.NativeHandle(), nullptr);
    // A later start may become the host from "closing" on, while the engine
    // still ends; the window is off the screen before that.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "hidden window hidden",
                          "closing",
                          "channel orvell/window closed",
                          "icon removed",
                          "view controller released",
                      }));
    events.clear();
  }
  // The destructor finds nothing left to release.
  EXPECT_EQ(events, std::vector<std::string>());
}

// "退出" on a window on screen: off the screen before the record is given up
// and long before the engine, which may be slow to end, is released.
TEST_F(FlutterWindowTest, ExitHidesTheWindowBeforeAnythingElseEnds) {
  FlutterWindow window(flutter::DartProject(L"data"));
  window.SetClosingHandler([]() { events.push_back("closing"); });
  ASSERT_TRUE(CreateShown(window));
  events.clear();
  SendMessageW(window.NativeHandle(), WM_COMMAND, kMenuExit, 0);
  ASSERT_EQ(window.NativeHandle(), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "window hidden",
                        "closing",
                        "icon removed",
                        "channel orvell/window closed",
                        "view controller released",
                    }));
}

// Reads the open tray menu from inside its modal loop, then closes it.
struct MenuEntry {
  UINT type;
  UINT id;
  UINT state;
  std::wstring text;
};
std::vector<MenuEntry> menu_entries;
RECT menu_rect;

void CALLBACK ReadOpenMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND menu_window = FindWindowW(L"#32768", nullptr);
  if (menu_window == nullptr || !IsWindowVisible(menu_window)) {
    return;  // not shown yet: the timer comes again
  }
  KillTimer(nullptr, timer);
  GetWindowRect(menu_window, &menu_rect);
  auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = L"";
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 64;
    GetMenuItemInfoW(menu, i, TRUE, &info);
    menu_entries.push_back({info.fType, info.wID, info.fState, text});
  }
  EndMenu();
}

TEST_F(FlutterWindowTest, TrayMenuHoldsItsEntriesAndOpensAtTheCursor) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(CreateShown(window));
  menu_entries.clear();
  menu_rect = RECT{};
  // The pointer moves through the X server, which may not follow at once on a
  // desktop just started; the menu must open wherever the cursor then is.
  POINT cursor{};
  for (int i = 0; i < 50 && GetCursorPos(&cursor) && (cursor.x != 700 || cursor.y != 400); ++i) {
    SetCursorPos(700, 400);
    orvell::PumpFor(20);
  }
  ASSERT_TRUE(GetCursorPos(&cursor));
  UINT_PTR timer = SetTimer(nullptr, 0, 300, ReadOpenMenu);
  ASSERT_NE(timer, 0u);
  EXPECT_EQ(SendMessageW(window.NativeHandle(), kTrayCallbackMessage, 1, WM_RBUTTONUP), 0);
  ASSERT_EQ(menu_entries.size(), 3u);
  EXPECT_EQ(menu_entries[0].text, L"\u663E\u793A\u4E3B\u754C\u9762");
  EXPECT_EQ(menu_entries[0].id, kMenuShowMainWindow);
  EXPECT_EQ(menu_entries[0].type, static_cast<UINT>(MFT_STRING));
  EXPECT_EQ(menu_entries[0].state, static_cast<UINT>(MFS_ENABLED | MFS_UNCHECKED));
  EXPECT_EQ(menu_entries[1].type, static_cast<UINT>(MFT_SEPARATOR));
  EXPECT_EQ(menu_entries[1].id, 0u);
  EXPECT_EQ(menu_entries[2].text, L"\u9000\u51FA");
  EXPECT_EQ(menu_entries[2].id, kMenuExit);
  EXPECT_EQ(menu_entries[2].type, static_cast<UINT>(MFT_STRING));
  EXPECT_EQ(menu_entries[2].state, static_cast<UINT>(MFS_ENABLED | MFS_UNCHECKED));
  // Its top-left corner at the cursor.
  EXPECT_EQ(menu_rect.left, cursor.x);
  EXPECT_EQ(menu_rect.top, cursor.y);
  // Dismissed: nothing happened.
  EXPECT_TRUE(IsWindow(window.NativeHandle()));
  EXPECT_TRUE(IsWindowVisible(window.NativeHandle()));
}

TEST_F(FlutterWindowTest, BalloonGoesOutOnTheFirstHideOfARunOnly) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(CreateShown(window));
  HWND hwnd = window.NativeHandle();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, kMenuShowMainWindow, 0), 0);
    EXPECT_TRUE(IsWindowVisible(hwnd));
  }
  ASSERT_EQ(CountCalls(NIM_MODIFY), 1);
  const NOTIFYICONDATAW& balloon = shell_calls[1].record;
  EXPECT_EQ(shell_calls[1].message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(balloon.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_EQ(balloon.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));
  EXPECT_STREQ(balloon.szInfoTitle, L"Orvell \u6E05\u5355");
  EXPECT_STREQ(balloon.szInfo,
               L"\u5DF2\u6700\u5C0F\u5316\u5230\u6258\u76D8\uFF0C\u4EFB\u52A1\u63D0\u9192\u4F1A"
               L"\u7EE7\u7EED\u3002");
  EXPECT_EQ(balloon.uTimeout, 0u);
  EXPECT_EQ(balloon.hBalloonIcon, nullptr);
  EXPECT_EQ(balloon.uID, 1u);
}

TEST_F(FlutterWindowTest, ExitRemovesTheIconOnceThoughTeardownRunsTwice) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(CreateShown(window));
  HWND hwnd = window.NativeHandle();
  EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, kMenuExit, 0), 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(CountCalls(NIM_DELETE), 1);
  EXPECT_EQ(shell_calls.back().message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(shell_calls.back().record.hWnd, hwnd);
  // The geometry was saved before.
  wchar_t right[16];
  GetPrivateProfileStringW(L"window", L"right", L"", right, 16, SettingsPath(appdata_).c_str());
  EXPECT_STREQ(right, L"1290");
}

TEST_F(FlutterWindowTest, RefusedIconMeansCloseEndsTheWindowWithoutBalloon) {
  shell_refuses_add = true;
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(CreateShown(window));
  HWND hwnd = window.NativeHandle();
  EXPECT_EQ(CountCalls(NIM_ADD), 1);
  // The menu entries still work without an icon.
  EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, kMenuShowMainWindow, 0), 0);
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(window.NativeHandle(), nullptr);
  // Neither a balloon nor a removal went to the shell.
  EXPECT_EQ(shell_calls.size(), 1u);
}

TEST_F(FlutterWindowTest, NewTaskbarGetsTheSameIconRecordAgain) {
  // A refused first add gets its icon this way too.
  shell_refuses_add = true;
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(CreateShown(window));
  HWND hwnd = window.NativeHandle();
  shell_refuses_add = false;
  SendTaskbarCreated(hwnd);
  ASSERT_EQ(CountCalls(NIM_ADD), 2);
  EXPECT_EQ(memcmp(&shell_calls[0].record, &shell_calls[1].record, sizeof(NOTIFYICONDATAW)), 0);
  // Now the close hides, with the balloon of the first hide.
  EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(CountCalls(NIM_MODIFY), 1);

  // The shell also sends the message while it still holds the icon: the add
  // fails, the icon counts as there, and no balloon goes out again.
  SendMessageW(hwnd, WM_COMMAND, kMenuShowMainWindow, 0);
  SendTaskbarCreated(hwnd);
  ASSERT_EQ(CountCalls(NIM_ADD), 3);
  EXPECT_EQ(shell_calls.back().message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(shell_calls.back().record.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(CountCalls(NIM_MODIFY), 2);
}

TEST_F(FlutterWindowTest, HiddenWindowComesBackWhenTheNewTaskbarRefusesTheIcon) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(CreateShown(window));
  HWND hwnd = window.NativeHandle();
  SetForegroundWindow(GetDesktopWindow());
  EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
  ASSERT_FALSE(IsWindowVisible(hwnd));
  shell_gone = true;
  SendTaskbarCreated(hwnd);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  // Without an icon, a close now ends the window.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(FlutterWindowTest, NewTaskbarBeforeTheFirstFrameLeavesTheWindowHidden) {
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_FIRST_FRAME_MS", L"3000");
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(window.CreateFrame(L"Orvell \u6E05\u5355", {10, 10}, {1280, 720}));
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_FIRST_FRAME_MS", nullptr);
  HWND hwnd = window.NativeHandle();
  shell_gone = true;
  SendTaskbarCreated(hwnd);
  // The first frame shows it; nothing else may before.
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(CountCalls(NIM_ADD), 2);
}

TEST_F(FlutterWindowTest, CloseWhileWindowsShutsDownEndsTheWindow) {
  FlutterWindow window(flutter::DartProject(L"data"));
  ASSERT_TRUE(CreateShown(window));
  HWND hwnd = window.NativeHandle();
  shutting_down = true;
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  // Saved first; the icon removed by the teardown, no balloon.
  wchar_t right[16];
  GetPrivateProfileStringW(L"window", L"right", L"", right, 16, SettingsPath(appdata_).c_str());
  EXPECT_STREQ(right, L"1290");
  EXPECT_EQ(CountCalls(NIM_MODIFY), 0);
  EXPECT_EQ(CountCalls(NIM_DELETE), 1);
}

TEST_F(FlutterWindowTest, NothingComesBackWhileTheWindowIsEnding) {
  for (const bool by_exit_command : {true, false}) {
    SCOPED_TRACE(by_exit_command ? "exit command" : "close that ends");
    shell_calls.clear();
    events.clear();
    WritePrivateProfileStringW(L"window", L"close_to_tray", by_exit_command ? L"1" : L"0",
                               SettingsPath(appdata_).c_str());
    FlutterWindow window(flutter::DartProject(L"data"));
    int closings = 0;
    window.SetClosingHandler([&closings]() { ++closings; });
    ASSERT_TRUE(CreateShown(window));
    HWND hwnd = window.NativeHandle();
    ShowWindow(hwnd, SW_HIDE);
    // While the shell removes the icon, its task bar is made anew and a
    // second start asks for the window.
    static bool shown_while_ending;
    shown_while_ending = false;
    while_removing_icon = [](HWND window) {
      SendTaskbarCreated(window);
      SendMessageW(window, WM_COMMAND, kMenuShowMainWindow, 0);
      PostMessageW(window, kTrayCallbackMessage, kTrayIconId, WM_LBUTTONDBLCLK);
      orvell::DispatchPending();
      shown_while_ending = IsWindowVisible(window) != FALSE;
    };
    SendMessageW(hwnd, by_exit_command ? WM_COMMAND : WM_CLOSE, by_exit_command ? kMenuExit : 0, 0);
    while_removing_icon = nullptr;
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(shown_while_ending);
    EXPECT_EQ(CountCalls(NIM_ADD), 1);
    EXPECT_EQ(CountCalls(NIM_DELETE), 1);
    EXPECT_EQ(closings, 1);
  }
}

// Where the window was when it first became visible.
RECT first_shown_at;
bool first_shown;
LRESULT CALLBACK NoteFirstShow(int code, WPARAM wparam, LPARAM lparam) {
  auto* message = reinterpret_cast<CWPRETSTRUCT*>(lparam);
  if (code == HC_ACTION && message->message == WM_WINDOWPOSCHANGED && !first_shown) {
    auto* position = reinterpret_cast<WINDOWPOS*>(message->lParam);
    if ((position->flags & SWP_SHOWWINDOW) != 0) {
      first_shown = true;
      GetWindowRect(message->hwnd, &first_shown_at);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST_F(FlutterWindowTest, BackgroundStartWaitsHiddenWithoutBalloonAndShowsAtTheStoredPlace) {
  const std::wstring settings = SettingsPath(appdata_);
  CreateDirectoryW(SettingsFolder(appdata_).c_str(), nullptr);
  for (const auto& [key, value] :
       {std::pair{L"left", L"200"}, {L"top", L"150"}, {L"right", L"1100"}, {L"bottom", L"850"}}) {
    WritePrivateProfileStringW(L"window", key, value, settings.c_str());
  }
  FlutterWindow window(flutter::DartProject(L"data"));
  window.SetStartHidden(true);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_TEST_PORT", L"1");
  ASSERT_TRUE(window.CreateFrame(L"Orvell \u6E05\u5355", {10, 10}, {1280, 720}));
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_TEST_PORT", nullptr);
  HWND hwnd = window.NativeHandle();
  // The engine's record says when the next-frame callback has run.
  orvell::PortClient client;
  auto callbacks_run = [&]() {
    return orvell::JsonNumber(client.Record(orvell::FindViewWindow(hwnd)).value_or(""),
                              "next_frame_callbacks");
  };
  for (int i = 0; i < 200 && callbacks_run() != 1; ++i) {
    orvell::PumpFor(10);
  }
  ASSERT_EQ(callbacks_run(), 1);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(CountCalls(NIM_ADD), 1);
  EXPECT_EQ(CountCalls(NIM_MODIFY), 0);  // no balloon

  // The first "show" puts it straight at the stored place.
  first_shown = false;
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROCRET, NoteFirstShow, nullptr, GetCurrentThreadId());
  SendMessageW(hwnd, WM_COMMAND, kMenuShowMainWindow, 0);
  UnhookWindowsHookEx(hook);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  ASSERT_TRUE(first_shown);
  EXPECT_EQ(first_shown_at.left, 200);
  EXPECT_EQ(first_shown_at.top, 150);
  EXPECT_EQ(first_shown_at.right, 1100);
  EXPECT_EQ(first_shown_at.bottom, 850);
  // Hidden again later, it shows the balloon like any other run.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(CountCalls(NIM_MODIFY), 1);
}

// A start in the background whose icon the shell refuses would leave the
// user with neither a window nor an icon: it shows at the first frame.
TEST_F(FlutterWindowTest, BackgroundStartWithoutAnIconShowsAtTheFirstFrame) {
  shell_refuses_add = true;
  FlutterWindow window(flutter::DartProject(L"data"));
  window.SetStartHidden(true);
  ASSERT_TRUE(CreateShown(window));
  EXPECT_EQ(CountCalls(NIM_ADD), 1);
}

// At most 64 starts wait for the application: each one past that drops the
// oldest, with one line on standard error.
TEST_F(FlutterWindowTest, AtMost64SecondStartsWaitForTheApplication) {
  FlutterWindow window(flutter::DartProject(L"data"));
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_TEST_PORT", L"1");
  ASSERT_TRUE(CreateShown(window));
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_TEST_PORT", nullptr);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 66; ++i) {
    std::vector<uint8_t> bytes = EncodeSecondStart({{std::to_string(i)}, "C:\\"});
    COPYDATASTRUCT data{kSecondStartData, static_cast<DWORD>(bytes.size()), bytes.data()};
    ASSERT_EQ(SendMessageW(window.NativeHandle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)),
              kSecondStartTaken);
  }
  const std::string error = testing::internal::GetCapturedStderr();
  const std::string line =
      "orvell: more than 64 second starts wait for the application; the oldest was dropped.\n";
  EXPECT_EQ(error, line + line);

  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  flutter::MethodCall<flutter::EncodableValue> take("takeSecondStarts",
                                                    std::make_unique<flutter::EncodableValue>());
  orvell::PortClient client;
  const std::vector<uint8_t> reply = client
                                         .Deliver(orvell::FindViewWindow(window.NativeHandle()),
                                                  "orvell/window", *codec.EncodeMethodCall(take))
                                         .reply.value_or(std::vector<uint8_t>());
  auto decoded = codec.DecodeReply(reply.data(), reply.size());
  ASSERT_TRUE(decoded);
  const auto* starts = std::get_if<flutter::EncodableList>(&decoded->result);
  ASSERT_NE(starts, nullptr);
  ASSERT_EQ(starts->size(), 64u);
  // The oldest two went: the first kept is the third, the last is the last.
  auto first_argument = [](const flutter::EncodableValue& start) {
    const auto& map = std::get<flutter::EncodableMap>(start);
    const auto& arguments =
        std::get<flutter::EncodableList>(map.at(flutter::EncodableValue("arguments")));
    return std::get<std::string>(arguments.at(0));
  };
  EXPECT_EQ(first_argument(starts->front()), "2");
  EXPECT_EQ(first_argument(starts->back()), "65");
}

TEST_F(FlutterWindowTest, FailedCreationTouchesNoShellAndNoSettings) {
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_FAIL", L"view");
  FlutterWindow window(flutter::DartProject(L"data"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(window.CreateFrame(L"t", {10, 10}, {1280, 720}));
  testing::internal::GetCapturedStderr();
  // Whatever the loop holds: no next-frame callback was set to show it.
  orvell::DispatchPending();
  EXPECT_TRUE(shell_calls.empty());
  EXPECT_TRUE(registrar_requests.empty());
  EXPECT_EQ(GetFileAttributesW(SettingsFolder(appdata_).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(IsWindowVisible(window.NativeHandle()));
}

}  // namespace
