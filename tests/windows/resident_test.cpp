// The host as a resident tray program, end to end: the shell's task bar
// recreated under it, the program started again while it runs, and the
// program ended while it is still starting.

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "host_process.h"

namespace orvell {
namespace {

constexpr UINT kTrayCallbackMessage = WM_APP + 1;
constexpr wchar_t kTitle[] = L"Orvell \u6E05\u5355";

// What the shell does when its task bar is made anew: the icons it held are
// gone, and every top-level window hears "TaskbarCreated".
void RecreateTaskbar(HWND host_window) {
  NOTIFYICONDATAW record{};
  record.cbSize = sizeof(record);
  record.hWnd = host_window;
  record.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &record));
  ASSERT_FALSE(TrayIconExists(host_window));
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 2000, &result);
}

// Any top-level window of the process.
bool HasWindow(DWORD process_id) {
  struct Search {
    DWORD process_id;
    bool found;
  } search{process_id, false};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        search->found |= owner == search->process_id;
        return !search->found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class ResidentTest : public HostFixture {
 protected:
  void Exit(HostProcess& host) {
    PostMessageW(host.window(), WM_COMMAND, 1002, 0);
    EXPECT_EQ(host.WaitExit(), 0u) << host.Stderr();
  }
};

TEST_F(ResidentTest, IconComesBackWhenTheTaskbarIsRecreated) {
  auto host = StartShown();
  HWND window = host->window();
  RecreateTaskbar(window);
  ASSERT_TRUE(WaitUntil([&]() { return TrayIconExists(window); }, 5000));

  // A close hides with the icon there, and the icon brings the window back.
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  PumpFor(200);
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(TrayIconExists(window));
  PostMessageW(window, kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(host->WaitVisible());

  Exit(*host);
  EXPECT_FALSE(TrayIconExists(window));
}

TEST_F(ResidentTest, WindowHiddenWhenTheTaskbarGoesIsReachableAfterwards) {
  auto host = StartShown();
  HWND window = host->window();
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  RecreateTaskbar(window);
  ASSERT_TRUE(WaitUntil([&]() { return TrayIconExists(window); }, 5000));
  EXPECT_FALSE(IsWindowVisible(window));
  PostMessageW(window, kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(host->WaitVisible());
  Exit(*host);
}

TEST_F(ResidentTest, SecondStartBringsTheRunningHostBackAndEnds) {
  auto first = StartShown();
  PostMessageW(first->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(first->WaitVisible(false));
  const std::string stored = ReadFileBytes(SettingsPath(appdata_.path()));
  ASSERT_FALSE(stored.empty());

  HostProcess second(Options());
  ASSERT_TRUE(second.started());
  bool second_had_window = false;
  WaitUntil([&]() {
    second_had_window |= HasWindow(second.id());
    return !second.Running();
  });
  EXPECT_EQ(second.WaitExit(), 0u) << second.Stderr();
  EXPECT_FALSE(second_had_window);
  EXPECT_EQ(second.Stderr(), "");

  EXPECT_TRUE(first->WaitVisible());
  EXPECT_TRUE(WaitUntil([&]() { return GetForegroundWindow() == first->window(); }, 5000));
  EXPECT_EQ(ReadFileBytes(SettingsPath(appdata_.path())), stored);
  EXPECT_TRUE(first->Running());

  // Another settings file is another host, beside the first.
  TempDir other_appdata;
  HostOptions other_options = Options();
  other_options.environment[L"APPDATA"] = other_appdata.path();
  auto other = StartShown(other_options);
  EXPECT_NE(other->window(), first->window());
  EXPECT_TRUE(first->Running());

  Exit(*other);
  Exit(*first);
}

LRESULT CALLBACK DecoyProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) {
    SetPropW(window, L"commands", reinterpret_cast<HANDLE>(1));
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(ResidentTest, WindowOfTheSameClassAndTitleIsNeverTakenForTheHost) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DecoyProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kHostWindowClass;
  ASSERT_NE(RegisterClassW(&window_class), 0);
  HWND decoy = CreateWindowExW(0, kHostWindowClass, kTitle, WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(decoy, nullptr);

  // Neither the first start takes it for a running host, nor a second start
  // for the host that it must bring back.
  auto host = StartShown();
  EXPECT_NE(host->window(), decoy);
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  HostProcess second(Options());
  EXPECT_EQ(second.WaitExit(), 0u);
  EXPECT_TRUE(host->WaitVisible());
  PumpFor(200);
  EXPECT_FALSE(IsWindowVisible(decoy));
  EXPECT_EQ(GetPropW(decoy, L"commands"), nullptr);
  Exit(*host);

  RemovePropW(decoy, L"commands");
  DestroyWindow(decoy);
  UnregisterClassW(kHostWindowClass, GetModuleHandleW(nullptr));
}

TEST_F(ResidentTest, TwoStartsAtTheSameMomentLeaveOneHost) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    HostProcess a(Options());
    HostProcess b(Options());
    ASSERT_TRUE(WaitUntil([&]() { return !a.Running() || !b.Running(); }, 20000));
    HostProcess& ended = a.Running() ? b : a;
    HostProcess& host = a.Running() ? a : b;
    EXPECT_EQ(ended.WaitExit(), 0u) << ended.Stderr();
    ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
    EXPECT_TRUE(host.WaitVisible());
    PumpFor(300);
    EXPECT_TRUE(host.Running());
    Exit(host);
  }
}

// The program ended while it is still starting (the first frame held back):
// whatever was stored stays exactly as it was.
TEST_F(ResidentTest, EndingBeforeTheFirstFrameLeavesTheSettingsFileAsItWas) {
  enum class Ending { kExitCommand, kCloseThatEnds, kEndOfSession };
  const struct {
    const char* name;
    Ending ending;
  } endings[] = {
      {"exit command", Ending::kExitCommand},
      {"close with close_to_tray 0", Ending::kCloseThatEnds},
      {"end of the Windows session", Ending::kEndOfSession},
  };
  for (const auto& way : endings) {
    for (const wchar_t* remember : {L"0", L"1"}) {
      SCOPED_TRACE(testing::Message() << way.name << ", remember " << remember);
      TempDir appdata;
      WriteSetting(appdata.path(), L"remember", remember);
      WriteGeometry(appdata.path(), {200, 150, 1100, 850});
      WriteSetting(appdata.path(), L"maximized", L"1");
      WriteSetting(appdata.path(), L"close_to_tray",
                   way.ending == Ending::kCloseThatEnds ? L"0" : L"1");
      const std::string stored = ReadFileBytes(SettingsPath(appdata.path()));

      HostOptions options = Options();
      options.environment[L"APPDATA"] = appdata.path();
      options.environment[L"FLUTTER_STANDIN_FIRST_FRAME_MS"] = L"5000";
      HostProcess host(options);
      ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
      ASSERT_FALSE(IsWindowVisible(host.window()));
      switch (way.ending) {
        case Ending::kExitCommand:
          PostMessageW(host.window(), WM_COMMAND, 1002, 0);
          break;
        case Ending::kCloseThatEnds:
          PostMessageW(host.window(), WM_CLOSE, 0, 0);
          break;
        case Ending::kEndOfSession: {
          DWORD_PTR answer = 0;
          SendMessageTimeoutW(host.window(), WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                              SMTO_ABORTIFHUNG, 2000, &answer);
          EXPECT_NE(answer, 0u);
          PostMessageW(host.window(), WM_COMMAND, 1002, 0);
          break;
        }
      }
      EXPECT_EQ(host.WaitExit(), 0u) << host.Stderr();
      EXPECT_EQ(ReadFileBytes(SettingsPath(appdata.path())), stored);
    }
  }
}

}  // namespace
}  // namespace orvell
