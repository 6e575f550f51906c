// The host as a resident tray program, end to end: the shell's task bar
// recreated under it, the program started again while it runs, and the
// program ended while it is still starting.

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <flutter/standard_method_codec.h>

#include <cwchar>
#include <string>
#include <vector>

#include "host_contract.h"
#include "host_fixture.h"
#include "host_instance.h"
#include "host_record.h"
#include "native_handles.h"
#include "test_records.h"
#include "text.h"
#include "window_channel.h"

namespace orvell {
namespace {

constexpr wchar_t kTitle[] = L"Orvell \u6E05\u5355";

// What the shell does when its task bar is made anew: the icons it held are
// gone, and every top-level window hears "TaskbarCreated".
void RecreateTaskbar(HWND host_window) {
  NOTIFYICONDATAW record{};
  record.cbSize = sizeof(record);
  record.hWnd = host_window;
  record.uID = kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &record));
  ASSERT_FALSE(TrayIconExists(host_window));
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 2000, &result);
}

// The top-level windows of the process.
std::vector<HWND> WindowsOf(DWORD process_id) {
  struct Search {
    DWORD process_id;
    std::vector<HWND> found;
  } search{process_id, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == search->process_id) {
          search->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool HasWindow(DWORD process_id) {
  return !WindowsOf(process_id).empty();
}

// A top-level window of that class of the process.
bool HasWindowOfClass(DWORD process_id, const wchar_t* class_name) {
  for (HWND window : WindowsOf(process_id)) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    if (wcscmp(name, class_name) == 0) {
      return true;
    }
  }
  return false;
}

// Starts the host, which meets a running host: it ends with 0, silently,
// without ever having had a window of its own.
void ExpectHandOverWithoutAWindow(const HostOptions& options) {
  HostProcess second(options);
  ASSERT_TRUE(second.started());
  bool second_had_window = false;
  WaitUntil([&]() {
    second_had_window |= HasWindow(second.id());
    return !second.Running();
  });
  EXPECT_EQ(second.WaitExit(), 0u) << second.Stderr();
  EXPECT_FALSE(second_had_window);
  EXPECT_EQ(second.Stderr(), "");
}

using ResidentTest = HostFixture;

TEST_F(ResidentTest, IconComesBackWhenTheTaskbarIsRecreated) {
  auto host = StartShown();
  HWND window = host->window();
  RecreateTaskbar(window);
  ASSERT_TRUE(WaitUntil([&]() { return TrayIconExists(window); }, 5000));

  // A close hides with the icon there, and the icon brings the window back.
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  ASSERT_TRUE(host->Sync());
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(TrayIconExists(window));
  PostMessageW(window, kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(host->WaitVisible());

  ExitFromTray(*host);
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
  ExitFromTray(*host);
}

TEST_F(ResidentTest, SecondStartBringsTheRunningHostBackAndEnds) {
  auto first = StartShown();
  PostMessageW(first->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(first->WaitVisible(false));
  const std::string stored = ReadWholeFile(SettingsPath(appdata_.path()));
  ASSERT_FALSE(stored.empty());

  ExpectHandOverWithoutAWindow(Options());

  EXPECT_TRUE(first->WaitVisible());
  EXPECT_TRUE(WaitUntil([&]() { return GetForegroundWindow() == first->window(); }, 5000));
  EXPECT_EQ(ReadWholeFile(SettingsPath(appdata_.path())), stored);
  EXPECT_TRUE(first->Running());

  // Another settings file is another host, beside the first.
  TempDir other_appdata;
  HostOptions other_options = Options();
  other_options.environment[L"APPDATA"] = other_appdata.path();
  auto other = StartShown(other_options);
  EXPECT_NE(other->window(), first->window());
  EXPECT_TRUE(first->Running());

  ExitFromTray(*other);
  ExitFromTray(*first);
}

// Another copy of the program (an older installation, the zip) on the same
// settings file meets the running host, whichever of the two runs first:
// one host, one icon, and the later start hands over.
TEST_F(ResidentTest, CopyInAnotherFolderMeetsTheSameHost) {
  TempDir copies;
  const std::wstring bundle = BundleExecutable().substr(0, BundleExecutable().rfind(L'\\'));
  // "Orvell 副本": a space and Chinese characters in the copy's path.
  const std::wstring copy_folder = copies.path() + L"\\Orvell \u526F\u672C";
  ASSERT_TRUE(CopyTree(bundle, copy_folder));
  const std::wstring copy = copy_folder + L"\\orvell.exe";
  for (const bool copy_first : {false, true}) {
    SCOPED_TRACE(copy_first ? "the copy runs first" : "the bundle runs first");
    HostOptions first_options = Options();
    HostOptions second_options = Options();
    (copy_first ? first_options : second_options).executable = copy;
    auto first = StartShown(first_options);
    PostMessageW(first->window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(first->WaitVisible(false));

    ExpectHandOverWithoutAWindow(second_options);
    EXPECT_TRUE(first->WaitVisible());
    EXPECT_TRUE(first->Running());
    ExitFromTray(*first);
  }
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
  // The second start has ended: whatever it posted to the decoy is queued.
  DispatchPending();
  EXPECT_FALSE(IsWindowVisible(decoy));
  EXPECT_EQ(GetPropW(decoy, L"commands"), nullptr);
  ExitFromTray(*host);

  RemovePropW(decoy, L"commands");
  DestroyWindow(decoy);
  UnregisterClassW(kHostWindowClass, GetModuleHandleW(nullptr));
}

// Program beside this test: one claim on the record (tests/harness).
std::wstring ClaimProbe() {
  std::wstring bundle = BundleExecutable();
  std::wstring bin = bundle.substr(0, bundle.rfind(L"\\bundle\\")) + L"\\bin";
  return bin + L"\\claim_probe.exe";
}

UniqueHandle StartProbe(const std::wstring& settings,
                        const std::wstring& ready,
                        const std::wstring& start,
                        const std::wstring& then) {
  std::wstring command =
      L"\"" + ClaimProbe() + L"\" \"" + settings + L"\" " + ready + L" " + start + L" " + then;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Under load Wine now and then fails a start that succeeds when tried
  // again; the probes' starts are what these tests are about, not that.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
      return std::move(OwnedProcess(info).process);
    }
    Sleep(200);
  }
  return nullptr;
}

DWORD ExitCodeOf(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

// Of several starts released at one instant, exactly one takes the record:
// an empty one, and one whose holder crashed (where every start first checks
// the recorded process, which takes long enough for a claim that is not one
// atomic step to be taken twice).
TEST_F(ResidentTest, StartsReleasedAtOneInstantLeaveExactlyOneHolder) {
  constexpr int kStarts = 6;
  for (const bool crashed_holder : {false, true}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message()
                   << (crashed_holder ? "crashed holder" : "empty record") << ", round " << round);
      TempDir appdata;
      const std::wstring settings = SettingsPath(appdata.path());
      // Held open here, the record outlives every probe.
      UniqueHandle record = CreateRecordOfThisUser(HostRecordName(settings));
      ASSERT_NE(record, nullptr);
      if (crashed_holder) {
        UniqueHandle crashed = StartProbe(settings, L"-", L"-", L"crash");
        ASSERT_NE(crashed, nullptr);
        ASSERT_EQ(WaitForSingleObject(crashed.get(), 15000), WAIT_OBJECT_0);
        ASSERT_EQ(ExitCodeOf(crashed.get()), 0u);
      }
      const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(round);
      const std::wstring ready_name = L"OrvellProbeReady-" + tag;
      const std::wstring start_name = L"OrvellProbeStart-" + tag;
      const std::wstring done_name = L"OrvellProbeDone-" + tag;
      UniqueHandle ready(CreateSemaphoreW(nullptr, 0, kStarts, ready_name.c_str()));
      UniqueHandle start(CreateEventW(nullptr, TRUE, FALSE, start_name.c_str()));
      UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, done_name.c_str()));
      std::vector<UniqueHandle> probes;
      for (int i = 0; i < kStarts; ++i) {
        probes.push_back(StartProbe(settings, ready_name, start_name, done_name));
        ASSERT_NE(probes.back(), nullptr);
      }
      for (int i = 0; i < kStarts; ++i) {
        ASSERT_EQ(WaitForSingleObject(ready.get(), 15000), WAIT_OBJECT_0);
      }
      SetEvent(start.get());
      // Every start but the holder ends at once; the holder waits for "done".
      EXPECT_TRUE(WaitUntil(
          [&]() {
            int ended = 0;
            for (const UniqueHandle& probe : probes) {
              ended += WaitForSingleObject(probe.get(), 0) == WAIT_OBJECT_0;
            }
            return ended >= kStarts - 1;
          },
          15000));
      int holders = 0;
      for (const UniqueHandle& probe : probes) {
        if (WaitForSingleObject(probe.get(), 0) != WAIT_OBJECT_0) {
          ++holders;
        } else {
          EXPECT_EQ(ExitCodeOf(probe.get()), 1u);
        }
      }
      EXPECT_EQ(holders, 1);
      SetEvent(done.get());
      for (const UniqueHandle& probe : probes) {
        WaitForSingleObject(probe.get(), 15000);
      }
    }
  }
}

// The user ends the program and starts it again while the old host is still
// shutting its engine down: the new start becomes the host.
TEST_F(ResidentTest, RelaunchWhileTheHostIsEndingLeavesOneHostOnScreen) {
  for (const bool by_exit_command : {true, false}) {
    SCOPED_TRACE(by_exit_command ? "exit command" : "close with close_to_tray 0");
    TempDir appdata;
    WriteSetting(appdata.path(), L"close_to_tray", by_exit_command ? L"1" : L"0");
    HostOptions options = Options();
    options.environment[L"APPDATA"] = appdata.path();
    options.environment[L"FLUTTER_STANDIN_SHUTDOWN_MS"] = L"5000";
    auto old_host = StartShown(options);
    HWND old_window = old_host->window();
    PostMessageW(old_window, by_exit_command ? WM_COMMAND : WM_CLOSE,
                 by_exit_command ? kMenuExit : 0, 0);
    // The icon goes just before the engine's shutdown, and the window,
    // which no longer answers while the engine ends, is off the screen.
    ASSERT_TRUE(WaitUntil([&]() { return !TrayIconExists(old_window); }, 5000));
    ASSERT_TRUE(old_host->Running());
    EXPECT_FALSE(IsWindowVisible(old_window));

    options.environment.erase(L"FLUTTER_STANDIN_SHUTDOWN_MS");
    auto new_host = StartShown(options);
    // It did not wait for the old host to end.
    EXPECT_TRUE(old_host->Running());
    EXPECT_EQ(old_host->WaitExit(), 0u);
    EXPECT_TRUE(new_host->Running());
    EXPECT_TRUE(IsWindowVisible(new_host->window()));
    EXPECT_TRUE(TrayIconExists(new_host->window()));
    // And it is the host that later starts find.
    HostProcess third(options);
    EXPECT_EQ(third.WaitExit(), 0u) << third.Stderr();
    ExitFromTray(*new_host);
  }
}

// The message box of a start that did not become the host; null while none.
HWND FindMessageBox(DWORD process_id) {
  for (HWND window : WindowsOf(process_id)) {
    wchar_t class_name[16] = L"";
    GetClassNameW(window, class_name, 16);
    if (wcscmp(class_name, L"#32770") == 0 && IsWindowVisible(window)) {
      return window;
    }
  }
  return nullptr;
}

// Waits for the start's message box, reads it, presses OK, and returns the
// start's exit code.
std::optional<DWORD> AnswerMessageBox(HostProcess& start, std::wstring* title, std::wstring* text) {
  HWND box = nullptr;
  if (!WaitUntil([&]() { return (box = FindMessageBox(start.id())) != nullptr; }, 20000)) {
    return std::nullopt;
  }
  wchar_t buffer[512] = L"";
  GetWindowTextW(box, buffer, 512);
  *title = buffer;
  GetDlgItemTextW(box, 0xFFFF, buffer, 512);
  *text = buffer;
  EXPECT_FALSE(HasWindowOfClass(start.id(), kHostWindowClass));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return start.WaitExit();
}

constexpr wchar_t kNotRespondingText[] =
    L"Orvell \u6E05\u5355\u6B63\u5728\u8FD0\u884C\uFF0C\u4F46\u6CA1\u6709\u54CD\u5E94\u3002"
    L"\u8BF7\u7A0D\u540E\u518D\u8BD5\uFF1B\u5982\u679C\u4ECD\u7136\u5982\u6B64\uFF0C"
    L"\u8BF7\u5728\u4EFB\u52A1\u7BA1\u7406\u5668\u4E2D\u7ED3\u675F orvell.exe\u3002";
constexpr wchar_t kUnreachableText[] =
    L"Orvell \u6E05\u5355\u5DF2\u4EE5\u7BA1\u7406\u5458\u8EAB\u4EFD\u8FD0\u884C\uFF0C"
    L"\u65E0\u6CD5\u4ECE\u8FD9\u91CC\u6253\u5F00\u3002\u8BF7\u4F7F\u7528\u5B83\u7684"
    L"\u6258\u76D8\u56FE\u6807\uFF0C\u6216\u5C06\u5176\u9000\u51FA\u540E\u518D\u542F\u52A8"
    L"\u3002";

TEST_F(ResidentTest, StartMeetingAHungHostSaysSoAndStartsNoSecondHost) {
  auto host = StartShown();
  SuspendedThread hung_thread(host->window());
  ASSERT_TRUE(hung_thread.suspended());

  HostProcess second(Options());
  std::wstring title, text;
  EXPECT_EQ(AnswerMessageBox(second, &title, &text), static_cast<DWORD>(kExitHostNotResponding));
  EXPECT_EQ(title, kTitle);
  EXPECT_EQ(text, kNotRespondingText);

  hung_thread.Resume();
  EXPECT_TRUE(host->WaitVisible());
  ExitFromTray(*host);
}

// A record that this program's host cannot open, as one made by a host
// started as administrator is for a normal start, and one that another
// account made first and opened to everyone.
TEST_F(ResidentTest, StartThatCannotUseTheRecordSaysSo) {
  ClosedToEveryone closed;
  for (const bool another_user : {false, true}) {
    SCOPED_TRACE(another_user ? "another user's record" : "a closed record");
    const std::wstring name = HostRecordName(SettingsPath(appdata_.path()));
    UniqueHandle record(
        another_user ? CreateRecordOfAnotherUser(name)
                     : UniqueHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, &closed.attributes,
                                                       PAGE_READWRITE, 0, 32, name.c_str())));
    ASSERT_NE(record, nullptr);

    HostProcess start(Options());
    std::wstring title, text;
    EXPECT_EQ(AnswerMessageBox(start, &title, &text), static_cast<DWORD>(kExitHostUnreachable));
    EXPECT_EQ(title, kTitle);
    EXPECT_EQ(text, kUnreachableText);
  }
}

// A host of an older build on the same settings file, played by this
// process: a window of the host's class that leaves the hand-over to
// Windows (answer 0) and takes "show" (WM_COMMAND 1001). A start shows it and
// says on standard error that its arguments did not reach it; a start in the
// background leaves it alone.
LRESULT CALLBACK OlderHostProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && LOWORD(wparam) == 1001) {
    SetPropW(window, L"shows",
             reinterpret_cast<HANDLE>(reinterpret_cast<intptr_t>(GetPropW(window, L"shows")) + 1));
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(ResidentTest, AnOlderHostIsShownAndTheLostArgumentsAreNamed) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = OlderHostProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kHostWindowClass;
  ASSERT_NE(RegisterClassW(&window_class), 0);
  HWND older = CreateWindowExW(0, kHostWindowClass, kTitle, WS_POPUP, 0, 0, 10, 10, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  auto shows = [&]() { return reinterpret_cast<intptr_t>(GetPropW(older, L"shows")); };
  {
    HostInstance older_host(SettingsPath(appdata_.path()));
    ASSERT_TRUE(older_host.TryTakeForTesting());
    older_host.Publish(older);

    HostOptions options = Options();
    options.arguments = L"-- orvell://open?list=1";
    HostProcess start(options);
    EXPECT_EQ(start.WaitExit(), 0u) << start.Stderr();
    EXPECT_NE(start.Stderr().find("this start's arguments did not reach it"), std::string::npos)
        << start.Stderr();
    DispatchPending();
    EXPECT_EQ(shows(), 1);

    options.arguments = kBackgroundSwitch;
    HostProcess background(options);
    EXPECT_EQ(background.WaitExit(), 0u) << background.Stderr();
    DispatchPending();
    EXPECT_EQ(shows(), 1);
  }
  RemovePropW(older, L"shows");
  DestroyWindow(older);
  UnregisterClassW(kHostWindowClass, GetModuleHandleW(nullptr));
}

// What other processes leave in the record: a holder that is no host of this
// program (the record written by another program), and a holder that ended
// without giving it up. Each is taken over by the next start.
TEST_F(ResidentTest, RecordOfAnotherProgramOrAnEndedHolderIsTakenOver) {
  // Another program holds the record and names a window of its own.
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DecoyProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"OrvellForeignHolder";
  ASSERT_NE(RegisterClassW(&window_class), 0);
  HWND foreign_window = CreateWindowExW(0, L"OrvellForeignHolder", kTitle, WS_POPUP, 0, 0, 10, 10,
                                        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  {
    HostInstance foreign(SettingsPath(appdata_.path()));
    ASSERT_TRUE(foreign.TryTakeForTesting());
    foreign.Publish(foreign_window);
    auto host = StartShown();
    HostProcess second(Options());
    EXPECT_EQ(second.WaitExit(), 0u);
    EXPECT_EQ(GetPropW(foreign_window, L"commands"), nullptr);
    ExitFromTray(*host);
  }
  DestroyWindow(foreign_window);
  UnregisterClassW(L"OrvellForeignHolder", GetModuleHandleW(nullptr));

  // A holder that crashed; the record outlives it, held open here. So is
  // the ended process, as a task manager or a waiting setup program holds
  // it: it still answers its id and creation time, but it runs no more.
  TempDir appdata;
  const std::wstring settings = SettingsPath(appdata.path());
  UniqueHandle record = CreateRecordOfThisUser(HostRecordName(settings));
  UniqueHandle crashed = StartProbe(settings, L"-", L"-", L"crash");
  ASSERT_NE(crashed, nullptr);
  ASSERT_EQ(WaitForSingleObject(crashed.get(), 15000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(crashed.get()), 0u);
  HostOptions options = Options();
  options.environment[L"APPDATA"] = appdata.path();
  auto host = StartShown(options);
  ExitFromTray(*host);
}

// Started as Windows starts the command of the Run value at sign-in: from
// the system folder, with the background switch.
HostOptions SignInOptions(const std::wstring& appdata) {
  HostOptions options;
  options.environment[L"APPDATA"] = appdata;
  options.arguments = kBackgroundSwitch;
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  options.current_directory = system;
  return options;
}

// Waits until the engine has run the next-frame callback: the first frame
// came and the host did what it does then.
bool WaitFirstFrameDone(HostProcess& host) {
  return WaitUntil([&]() { return JsonNumber(host.Record(), "next_frame_callbacks") == 1; });
}

TEST_F(ResidentTest, StartAtSignInWaitsInTheTrayAndComesUpAtTheRememberedPlace) {
  for (const bool maximized : {false, true}) {
    SCOPED_TRACE(maximized ? "maximized" : "normal");
    TempDir appdata;
    WriteGeometry(appdata.path(), {200, 150, 1100, 850});
    WriteSetting(appdata.path(), L"maximized", maximized ? L"1" : L"0");
    HostProcess host(SignInOptions(appdata.path()));
    ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
    ASSERT_TRUE(WaitFirstFrameDone(host));
    EXPECT_FALSE(IsWindowVisible(host.window()));
    EXPECT_TRUE(TrayIconExists(host.window()));
    // The application is told how it was started.
    EXPECT_NE(host.Record().find("\"entrypoint_args\":[\"--background\"]"), std::string::npos)
        << host.Record();

    // The user starts Orvell: the running host comes up where it was left.
    HostOptions plain;
    plain.environment[L"APPDATA"] = appdata.path();
    HostProcess second(plain);
    EXPECT_EQ(second.WaitExit(), 0u) << second.Stderr();
    ASSERT_TRUE(host.WaitVisible());
    EXPECT_EQ(IsZoomed(host.window()) != FALSE, maximized);
    EXPECT_TRUE(WaitUntil([&]() { return GetForegroundWindow() == host.window(); }, 5000));
    // Restored, a maximized window gives back its remembered rectangle.
    ShowWindow(host.window(), SW_RESTORE);
    EXPECT_TRUE(WaitUntil([&]() {
      return OuterRect(host.window()) == RECT{200, 150, 1100, 850};
    })) << testing::PrintToString(OuterRect(host.window()));
    ExitFromTray(host);
  }
}

TEST_F(ResidentTest, HostStartedAtSignInAndNeverShownKeepsTheStoredPlace) {
  for (const bool end_of_session : {false, true}) {
    SCOPED_TRACE(end_of_session ? "end of the Windows session" : "exit command");
    TempDir appdata;
    WriteGeometry(appdata.path(), {200, 150, 1100, 850});
    WriteSetting(appdata.path(), L"maximized", L"1");
    const std::string stored = ReadWholeFile(SettingsPath(appdata.path()));
    HostProcess host(SignInOptions(appdata.path()));
    ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
    ASSERT_TRUE(WaitFirstFrameDone(host));
    // A close while hidden, as the shell may send one, hides and saves nothing.
    PostMessageW(host.window(), WM_CLOSE, 0, 0);
    if (end_of_session) {
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(host.window(), WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                          SMTO_ABORTIFHUNG, 2000, &answer);
      EXPECT_NE(answer, 0u);
    }
    ExitFromTray(host);
    EXPECT_EQ(ReadWholeFile(SettingsPath(appdata.path())), stored);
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
      const std::string stored = ReadWholeFile(SettingsPath(appdata.path()));

      HostOptions options = Options();
      options.environment[L"APPDATA"] = appdata.path();
      FirstFrameHold hold;
      hold.Apply(&options);
      HostProcess host(options);
      ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
      ASSERT_FALSE(IsWindowVisible(host.window()));
      switch (way.ending) {
        case Ending::kExitCommand:
          PostMessageW(host.window(), WM_COMMAND, kMenuExit, 0);
          break;
        case Ending::kCloseThatEnds:
          PostMessageW(host.window(), WM_CLOSE, 0, 0);
          break;
        case Ending::kEndOfSession: {
          DWORD_PTR answer = 0;
          SendMessageTimeoutW(host.window(), WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                              SMTO_ABORTIFHUNG, 2000, &answer);
          EXPECT_NE(answer, 0u);
          PostMessageW(host.window(), WM_COMMAND, kMenuExit, 0);
          break;
        }
      }
      EXPECT_EQ(host.WaitExit(), 0u) << host.Stderr();
      EXPECT_EQ(ReadWholeFile(SettingsPath(appdata.path())), stored);
    }
  }
}

// What the application receives of a second start, as the host sends it.
flutter::EncodableValue StartValue(const std::vector<std::string>& arguments,
                                   const std::string& folder) {
  flutter::EncodableList list;
  for (const std::string& argument : arguments) {
    list.emplace_back(argument);
  }
  return flutter::EncodableValue(flutter::EncodableMap{
      {flutter::EncodableValue("arguments"), flutter::EncodableValue(list)},
      {flutter::EncodableValue("workingDirectory"), flutter::EncodableValue(folder)},
  });
}

// The reply to "takeSecondStarts" that holds `starts`, oldest first.
std::vector<uint8_t> TakenReply(const flutter::EncodableList& starts) {
  const flutter::EncodableValue value(starts);
  return *flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&value);
}

std::vector<uint8_t> TakeSecondStarts(HostProcess& host) {
  return host.Call(WindowCall("takeSecondStarts", flutter::EncodableValue()))
      .value_or(std::vector<uint8_t>{0xFF});
}

// A second start with these arguments, from `folder`; its exit code.
std::optional<DWORD> RunSecondStart(const std::wstring& appdata,
                                    const std::wstring& arguments,
                                    const std::wstring& folder = std::wstring()) {
  HostOptions options;
  options.environment[L"APPDATA"] = appdata;
  options.arguments = arguments;
  options.current_directory = folder;
  HostProcess start(options);
  return start.WaitExit();
}

// The method call that the host sent, decoded: "onSecondStart" and its map.
std::optional<flutter::EncodableValue> OnSecondStartValue(const PortClient::SentMessage& sent) {
  auto call = flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(sent.message.data(),
                                                                           sent.message.size());
  if (!call || call->method_name() != "onSecondStart" || call->arguments() == nullptr) {
    return std::nullopt;
  }
  return *call->arguments();
}

TEST_F(ResidentTest, SecondStartsArgumentsAndFolderReachTheListeningApplication) {
  auto host = StartShown();
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  ASSERT_TRUE(host->port().Listen(host->view(), "orvell/window"));
  // "工作 folder": Chinese text and a space in the working folder and in an argument.
  TempDir base;
  const std::wstring folder = base.path() + L"\\\u5DE5\u4F5C folder";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));

  // Answered with success, with an error, and with the empty reply: the
  // first two are delivered, the last is kept for the application.
  const std::vector<uint8_t> answers[] = {kSuccess, ErrorReply("busy", "later"), {}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "start " << i);
    const std::wstring argument = L"\"\u6E05\u5355 with space\" " + std::to_wstring(i);
    EXPECT_EQ(RunSecondStart(appdata_.path(), L"--open " + argument, folder), 0u);
    std::vector<PortClient::SentMessage> sent;
    ASSERT_TRUE(WaitUntil([&]() { return !(sent = host->port().TakeSent()).empty(); }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, "orvell/window");
    EXPECT_EQ(OnSecondStartValue(sent[0]),
              StartValue({"--open", "\xE6\xB8\x85\xE5\x8D\x95 with space", std::to_string(i)},
                         Utf8FromWide(folder)));
    EXPECT_TRUE(host->port().Answer(host->view(), sent[0].number, answers[i]));
    // Answered once only.
    EXPECT_FALSE(host->port().Answer(host->view(), sent[0].number, answers[i]));
  }
  EXPECT_TRUE(host->WaitVisible());
  EXPECT_EQ(JsonNumber(host->Record(), "orvell/window"), 3);
  ASSERT_TRUE(host->port().Listen(host->view(), "orvell/window", false));
  EXPECT_EQ(TakeSecondStarts(*host),
            TakenReply({StartValue({"--open", "\xE6\xB8\x85\xE5\x8D\x95 with space", "2"},
                                   Utf8FromWide(folder))}));
  EXPECT_EQ(TakeSecondStarts(*host), TakenReply({}));
  ExitFromTray(*host);
}

// The start is answered "taken" as soon as the host has decoded it: an
// application that takes four seconds over the delivery (longer than a start
// waits for its answer) costs the start nothing, and nobody meets a box or
// tries again.
TEST_F(ResidentTest, ASlowApplicationDoesNotMakeASecondStartWait) {
  auto host = StartShown();
  int arrived = 0;
  ASSERT_TRUE(host->port().Listen(host->view(), "orvell/window", true,
                                  [&arrived](const PortClient::SentMessage&) {
                                    ++arrived;
                                    Sleep(4000);
                                  }));
  HostOptions options = Options();
  options.arguments = L"-- orvell://open?list=1";
  HostProcess start(options);
  ASSERT_TRUE(start.started());
  // A start that had to wait would say "not responding" in a box and not end.
  EXPECT_EQ(start.WaitExit(), 0u) << start.Stderr();
  ASSERT_TRUE(host->Sync());
  EXPECT_EQ(arrived, 1);
  EXPECT_EQ(host->port().TakeSent().size(), 1u);
  EXPECT_EQ(JsonNumber(host->Record(), "orvell/window"), 1);
  ASSERT_TRUE(host->port().Listen(host->view(), "orvell/window", false));
  ExitFromTray(*host);
}

TEST_F(ResidentTest, StartsBeforeTheApplicationListensAreTakenInOrderOnce) {
  auto host = StartShown();
  EXPECT_EQ(RunSecondStart(appdata_.path(), L"first", appdata_.path()), 0u);
  EXPECT_EQ(RunSecondStart(appdata_.path(), L"second", appdata_.path()), 0u);
  const std::string folder = Utf8FromWide(appdata_.path());
  EXPECT_EQ(TakeSecondStarts(*host),
            TakenReply({StartValue({"first"}, folder), StartValue({"second"}, folder)}));
  EXPECT_EQ(TakeSecondStarts(*host), TakenReply({}));
  EXPECT_EQ(host->Call(WindowCall("takeSecondStarts", flutter::EncodableValue(true))),
            ErrorReply("bad_args", "takeSecondStarts takes no arguments"));
  ExitFromTray(*host);
}

TEST_F(ResidentTest, BackgroundSecondStartLeavesTheHostHiddenAndNeverShowsABox) {
  HostOptions options = Options();
  options.arguments = kBackgroundSwitch;
  HostProcess host(options);
  ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
  ASSERT_TRUE(WaitUntil([&]() { return JsonNumber(host.Record(), "next_frame_callbacks") == 1; }));
  EXPECT_EQ(RunSecondStart(appdata_.path(), L"--background"), 0u);
  ASSERT_TRUE(host.Sync());
  EXPECT_FALSE(IsWindowVisible(host.window()));
  EXPECT_EQ(TakeSecondStarts(host),
            TakenReply({StartValue({"--background"}, Utf8FromWide(BundleExecutable().substr(
                                                         0, BundleExecutable().rfind(L'\\'))))}));

  // Against a host that does not answer: code 2, and no box waits for anyone.
  SuspendedThread hung_thread(host.window());
  ASSERT_TRUE(hung_thread.suspended());
  HostOptions again = Options();
  again.arguments = kBackgroundSwitch;
  HostProcess start(again);
  bool had_box = false;
  WaitUntil(
      [&]() {
        had_box |= FindMessageBox(start.id()) != nullptr;
        return !start.Running();
      },
      30000);
  EXPECT_EQ(start.WaitExit(1), static_cast<DWORD>(kExitHostNotResponding));
  EXPECT_FALSE(had_box);
  hung_thread.Resume();
  ExitFromTray(host);
}

TEST_F(ResidentTest, EndOfSwitchesKeepsABackgroundSwitchFromActing) {
  auto host = StartShown();
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  EXPECT_EQ(RunSecondStart(appdata_.path(), L"-- --background", appdata_.path()), 0u);
  EXPECT_TRUE(host->WaitVisible());
  EXPECT_EQ(TakeSecondStarts(*host),
            TakenReply({StartValue({"--", "--background"}, Utf8FromWide(appdata_.path()))}));
  ExitFromTray(*host);
}

// Another process hands over something malformed: refused, nothing reaches
// the application, and the host runs on.
TEST_F(ResidentTest, MalformedHandOverIsRefusedAndTheHostRunsOn) {
  auto host = StartShown();
  auto send = [&](ULONG_PTR kind, std::vector<uint8_t> bytes) {
    COPYDATASTRUCT data{kind, static_cast<DWORD>(bytes.size()), bytes.data()};
    DWORD_PTR answer = 0xBAD;
    EXPECT_NE(SendMessageTimeoutW(host->window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                  SMTO_ABORTIFHUNG, 5000, &answer),
              0);
    return answer;
  };
  // No arguments, a folder "C:\".
  const std::vector<uint8_t> good = {0, 0, 0, 0, 3, 0, 0, 0, 'C', ':', '\\'};
  const struct {
    const char* what;
    ULONG_PTR kind;
    std::vector<uint8_t> bytes;
    DWORD_PTR answer;
  } refused[] = {
      // Not a hand-over: answered as Windows answers a WM_COPYDATA nobody
      // handles, 0.
      {"another kind", kSecondStartData + 1, good, 0},
      // A hand-over refused: 2, which no window answers by default, so that a
      // start tells a refusal from a host that does not know the hand-over.
      {"a short header", kSecondStartData, {0, 0, 0}, 2},
      {"a length beyond the data", kSecondStartData, {0, 0, 0, 0, 9, 0, 0, 0, 'C'}, 2},
      {"text that is not UTF-8", kSecondStartData, {0, 0, 0, 0, 2, 0, 0, 0, 0xC0, 0xAF}, 2},
      {"too many arguments", kSecondStartData, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 2},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(send(c.kind, c.bytes), c.answer) << c.what;
  }
  // Taken: 1, as hosts have always answered.
  EXPECT_EQ(send(kSecondStartData, good), 1u);
  ASSERT_TRUE(host->Sync());
  EXPECT_TRUE(host->Running());
  EXPECT_EQ(TakeSecondStarts(*host), TakenReply({StartValue({}, "C:\\")}));
  ExitFromTray(*host);
}

// A "show" that comes before the first frame (the driver's or a second
// start's) shows nothing until the first frame, and then the window comes up
// at its remembered place.
TEST_F(ResidentTest, ShowBeforeTheFirstFrameComesUpAtTheRememberedPlace) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background start, a second start" : "normal start, the driver");
    TempDir appdata;
    WriteGeometry(appdata.path(), {200, 150, 1100, 850});
    HostOptions options;
    options.environment[L"APPDATA"] = appdata.path();
    if (background) {
      options.arguments = kBackgroundSwitch;
    }
    FirstFrameHold hold;
    hold.Apply(&options);
    HostProcess host(options);
    ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
    if (background) {
      EXPECT_EQ(RunSecondStart(appdata.path(), L""), 0u);
    } else {
      // Sent, not posted: handled when the call returns.
      SendMessageW(host.window(), WM_COMMAND, kMenuShowMainWindow, 0);
    }
    ASSERT_TRUE(host.Sync());
    EXPECT_FALSE(IsWindowVisible(host.window()));
    hold.Release();
    ASSERT_TRUE(host.WaitVisible());
    EXPECT_EQ(OuterRect(host.window()), (RECT{200, 150, 1100, 850}));
    EXPECT_TRUE(WaitUntil([&]() { return GetForegroundWindow() == host.window(); }, 5000));
    ExitFromTray(host);
  }
}

}  // namespace
}  // namespace orvell
