// The record through which starts of one settings file meet, in this
// process: its name for every spelling of one file, how the recorded holder
// is checked, and what a start decides for a running, hung, still starting
// or ending holder. This process plays the holder: it runs the same program
// as itself.

#include "host_instance.h"
#include "host_record.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host_contract.h"
#include "native_handles.h"
#include "test_records.h"

namespace {

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, temp);
  std::wstring folder(temp, length);
  if (!folder.empty() && folder.back() == L'\\') {
    folder.pop_back();
  }
  return folder;
}

TEST(HostInstanceTest, EverySpellingOfOneFileNamesOneRecord) {
  const std::wstring folder = TempFolder();  // e.g. C:\users\me\Temp
  const std::wstring plain = folder + L"\\OrvellList\\window.ini";
  const std::wstring name = HostRecordName(plain);
  ASSERT_EQ(name.rfind(L"Local\\OrvellHost-", 0), 0u) << name;
  EXPECT_EQ(name.size(), 17u + 16u);

  std::wstring slashes = plain;
  for (wchar_t& c : slashes) {
    c = c == L'\\' ? L'/' : c;
  }
  std::wstring upper = plain;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  const struct {
    const char* spelling;
    std::wstring path;
  } cases[] = {
      {"upper case", upper},
      {"forward slashes", slashes},
      {"doubled separators", folder + L"\\\\OrvellList\\\\window.ini"},
      {"dot parts", folder + L"\\.\\OrvellList\\.\\window.ini"},
      {"dot-dot parts", folder + L"\\OrvellList\\..\\OrvellList\\window.ini"},
      {"trailing dot", plain + L"."},
      {"long-path prefix", L"\\\\?\\" + plain},
      {"long-path prefix, other case", L"\\\\?\\" + upper},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostRecordName(c.path), name) << c.spelling;
  }
  // A settings file on a share, reached through the long-path form.
  const std::wstring on_share = L"\\\\server\\share\\OrvellList\\window.ini";
  EXPECT_EQ(HostRecordName(L"\\\\?\\UNC\\server\\share\\OrvellList\\window.ini"),
            HostRecordName(on_share));
  EXPECT_NE(HostRecordName(L"\\\\?\\UNC\\server\\other\\OrvellList\\window.ini"),
            HostRecordName(on_share));
  EXPECT_NE(HostRecordName(on_share), name);
  EXPECT_NE(HostRecordName(folder + L"\\OrvellList\\window2.ini"), name);
  EXPECT_NE(HostRecordName(folder + L"\\Other\\window.ini"), name);
}

TEST(HostInstanceTest, HolderCountsOnlyAsTheRecordedProcessWhileItRuns) {
  const ULONGLONG created = CurrentProcessCreated();
  ASSERT_NE(created, 0u);
  EXPECT_TRUE(IsRecordedProcess(GetCurrentProcessId(), created));
  // The same id with another creation time: a later process under a reused id.
  EXPECT_FALSE(IsRecordedProcess(GetCurrentProcessId(), created + 1));
  EXPECT_FALSE(IsRecordedProcess(GetCurrentProcessId(), 0));

  // A living process of another program counts: the settings file decides,
  // not the program (its window decides whether it is a host).
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(system) + L"\\notepad.exe\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, &started));
  OwnedProcess other(started);
  FILETIME other_created{}, exited{}, kernel{}, user{};
  GetProcessTimes(other.process.get(), &other_created, &exited, &kernel, &user);
  const ULONGLONG other_time =
      (static_cast<ULONGLONG>(other_created.dwHighDateTime) << 32) | other_created.dwLowDateTime;
  EXPECT_TRUE(IsRecordedProcess(other.id, other_time));

  // Ended, while this test still holds it open: its id and creation time
  // still answer, but it is no holder any more.
  TerminateProcess(other.process.get(), 0);
  WaitForSingleObject(other.process.get(), 5000);
  EXPECT_FALSE(IsRecordedProcess(other.id, other_time));
}

TEST(HostInstanceTest, HostWindowIsOneOfTheHostClassOfTheHolder) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"FLUTTER_RUNNER_WIN32_WINDOW";
  ASSERT_NE(RegisterClassW(&window_class), 0);
  HWND host_window = CreateWindowExW(0, L"FLUTTER_RUNNER_WIN32_WINDOW", L"", WS_POPUP, 0, 0, 10, 10,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  HWND other_window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  const DWORD self = GetCurrentProcessId();
  EXPECT_TRUE(IsHostWindowOf(host_window, self));
  EXPECT_FALSE(IsHostWindowOf(host_window, self + 4));
  EXPECT_FALSE(IsHostWindowOf(other_window, self));
  EXPECT_FALSE(IsHostWindowOf(GetDesktopWindow(), self));
  EXPECT_FALSE(IsHostWindowOf(nullptr, self));
  DestroyWindow(other_window);
  DestroyWindow(host_window);
  EXPECT_FALSE(IsHostWindowOf(host_window, self));
  UnregisterClassW(L"FLUTTER_RUNNER_WIN32_WINDOW", GetModuleHandleW(nullptr));
}

// The class of the host's window, registered with a procedure of the test's
// own while an object of this type lives.
struct HostWindowClass {
  explicit HostWindowClass(WNDPROC procedure) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kHostWindowClass;
    registered = RegisterClassW(&window_class) != 0;
  }
  ~HostWindowClass() { UnregisterClassW(kHostWindowClass, GetModuleHandleW(nullptr)); }
  bool registered = false;
};

// What the starts in these tests hand over.
const std::vector<uint8_t> kHandOver = {1, 2, 3, 4, 5};

// A window that stands for the running host's: takes the starts handed to
// it, keeping their bytes, or refuses them, or, as a host that begins to end,
// gives the record up on one and refuses it, or, as an older host, does not
// know the hand-over and only counts "show" commands.
struct HolderWindow {
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<HolderWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (self != nullptr && message == WM_COMMAND && LOWORD(wparam) == 1001) {
      ++self->show_commands;
    }
    if (self != nullptr && !self->older && message == WM_COPYDATA && data->dwData == 0x4F525653) {
      ++self->hand_overs;
      const auto* bytes = static_cast<const uint8_t*>(data->lpData);
      self->handed_over.assign(bytes, bytes + data->cbData);
      if (self->release_on_show != nullptr) {
        self->release_on_show->GiveUpRecord();
        return 2;
      }
      return self->answer;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HolderWindow() {
    window = CreateWindowExW(0, kHostWindowClass, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~HolderWindow() { DestroyWindow(window); }

  HostWindowClass window_class{Procedure};
  HWND window = nullptr;
  std::atomic<int> hand_overs{0};
  std::atomic<int> show_commands{0};
  std::vector<uint8_t> handed_over;
  HostInstance* release_on_show = nullptr;
  // What the window answers a hand-over with: 1 taken, 2 refused.
  LRESULT answer = 1;
  // Leaves the hand-over to Windows, as a host that does not know it.
  bool older = false;
};

class HostInstanceClaimTest : public testing::Test {
 protected:
  // A settings path of this test's own, so no record is shared between tests.
  std::wstring SettingsPath() {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    return TempFolder() + L"\\orvell-instance-" + std::to_wstring(GetTickCount()) + L"-" +
           std::wstring(name.begin(), name.end()) + L"\\window.ini";
  }
};

TEST_F(HostInstanceClaimTest, FirstStartIsTheHostAndLaterStartsHandOver) {
  const std::wstring path = SettingsPath();
  HostInstance host(path);
  ASSERT_EQ(host.Claim(kHandOver, false), HostInstance::Outcome::kHost);
  HolderWindow window;
  host.Publish(window.window);

  HostInstance second(path);
  EXPECT_EQ(second.Claim(kHandOver, false), HostInstance::Outcome::kHandedOver);
  EXPECT_EQ(window.hand_overs, 1);
  EXPECT_EQ(window.handed_over, kHandOver);

  // Given up, the record goes to the next start at once.
  host.GiveUpRecord();
  HostInstance third(path);
  EXPECT_EQ(third.Claim(kHandOver, false), HostInstance::Outcome::kHost);
  EXPECT_EQ(window.hand_overs, 1);
}

TEST_F(HostInstanceClaimTest, StartMeetingAnEndingHostBecomesTheHost) {
  const std::wstring path = SettingsPath();
  HostInstance host(path);
  ASSERT_EQ(host.Claim(kHandOver, false), HostInstance::Outcome::kHost);
  HolderWindow window;
  window.release_on_show = &host;  // the command arrives as the host begins to end
  host.Publish(window.window);

  HostInstance second(path);
  EXPECT_EQ(second.Claim(kHandOver, false), HostInstance::Outcome::kHost);
  EXPECT_EQ(window.hand_overs, 1);
}

// A host that answers but does not take the start (it refused the data)
// and still holds the record: the start has not been handed over.
TEST_F(HostInstanceClaimTest, HostThatRefusesTheStartIsNotHandedOver) {
  const std::wstring path = SettingsPath();
  HostInstance host(path);
  ASSERT_EQ(host.Claim(kHandOver, false), HostInstance::Outcome::kHost);
  HolderWindow window;
  window.answer = 2;
  host.Publish(window.window);
  HostInstance second(path);
  EXPECT_EQ(second.Claim(kHandOver, false), HostInstance::Outcome::kNotResponding);
  EXPECT_EQ(window.hand_overs, 1);
  EXPECT_EQ(window.show_commands, 0);
}

// A host of an older build answers the hand-over as Windows does for a
// message nobody handles (0): it gets the "show" command that every host
// understands, unless the start is in the background.
TEST_F(HostInstanceClaimTest, OlderHostThatDoesNotKnowTheHandOverIsAskedToShow) {
  const std::wstring path = SettingsPath();
  HostInstance host(path);
  ASSERT_EQ(host.Claim(kHandOver, false), HostInstance::Outcome::kHost);
  HolderWindow window;
  window.older = true;
  host.Publish(window.window);
  HostInstance second(path);
  EXPECT_EQ(second.Claim(kHandOver, false), HostInstance::Outcome::kOlderHost);
  EXPECT_EQ(window.show_commands, 1);
  HostInstance background(path);
  EXPECT_EQ(background.Claim(kHandOver, true), HostInstance::Outcome::kOlderHost);
  EXPECT_EQ(window.show_commands, 1);
}

// What SendMessageTimeout and the window's answer mean. A send that Windows
// blocks (the host runs at a higher integrity level) fails at once with
// "access denied"; Wine has no such levels, so it is shown here alone.
TEST(HostInstanceTest, AnswerToTheHandOverIsReadAsTheHostMeantIt) {
  const struct {
    bool sent;
    DWORD error;
    DWORD_PTR answer;
    HandOverAnswer read;
  } cases[] = {
      {true, 0, 1, HandOverAnswer::kTaken},
      {true, 0, 2, HandOverAnswer::kRefused},
      {true, 0, 0, HandOverAnswer::kUnknown},
      {true, 0, 77, HandOverAnswer::kRefused},
      {false, 5 /* ERROR_ACCESS_DENIED */, 0, HandOverAnswer::kDenied},
      {false, 1460 /* ERROR_TIMEOUT */, 0, HandOverAnswer::kNoAnswer},
      {false, 1400 /* ERROR_INVALID_WINDOW_HANDLE */, 0, HandOverAnswer::kNoAnswer},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadHandOverAnswer(c.sent, c.error, c.answer), c.read)
        << "sent " << c.sent << ", error " << c.error << ", answer " << c.answer;
  }
}

// Another account made the record first, open to everyone, and holds it
// with a host window of its own: this user's start hands it nothing and is
// told the host is unreachable.
TEST_F(HostInstanceClaimTest, RecordThatAnotherUserMadeIsHandedNothing) {
  const std::wstring path = SettingsPath();
  UniqueHandle record = CreateRecordOfAnotherUser(HostRecordName(path));
  ASSERT_NE(record, nullptr);
  HolderWindow window;
  UniqueMappedView<LONG64> fields(
      static_cast<LONG64*>(MapViewOfFile(record.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 32)));
  ASSERT_NE(fields, nullptr);
  // owner, published, created, window: this process holds it.
  fields.get()[0] = GetCurrentProcessId();
  fields.get()[1] = GetCurrentProcessId();
  fields.get()[2] = static_cast<LONG64>(CurrentProcessCreated());
  fields.get()[3] = static_cast<LONG64>(reinterpret_cast<intptr_t>(window.window));
  HostInstance start(path);
  EXPECT_EQ(start.Claim(kHandOver, false), HostInstance::Outcome::kUnreachable);
  EXPECT_EQ(window.hand_overs, 0);
  EXPECT_EQ(window.show_commands, 0);
}

TEST_F(HostInstanceClaimTest, HostThatDoesNotAnswerIsReported) {
  const std::wstring path = SettingsPath();
  HostInstance host(path);
  ASSERT_EQ(host.Claim(kHandOver, false), HostInstance::Outcome::kHost);
  // A host window of a thread that never reads its messages.
  HostWindowClass window_class(DefWindowProcW);
  UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<HWND> hung{nullptr};
  std::thread thread([&]() {
    HWND window = CreateWindowExW(0, kHostWindowClass, L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    hung = window;
    WaitForSingleObject(stop.get(), INFINITE);
    DestroyWindow(window);
  });
  while (hung.load() == nullptr) {
    Sleep(1);
  }
  host.Publish(hung);

  HostInstance second(path);
  EXPECT_EQ(second.Claim(kHandOver, false), HostInstance::Outcome::kNotResponding);
  SetEvent(stop.get());
  thread.join();
}

TEST_F(HostInstanceClaimTest, HostThatNeverGetsAWindowIsReportedAfterTheWait) {
  const std::wstring path = SettingsPath();
  HostInstance host(path);
  ASSERT_EQ(host.Claim(kHandOver, false), HostInstance::Outcome::kHost);
  HostInstance second(path);
  const DWORD start = GetTickCount();
  EXPECT_EQ(second.Claim(kHandOver, false), HostInstance::Outcome::kNotResponding);
  EXPECT_GE(GetTickCount() - start, 5000u);
}

// A holder that published a window that is no host window of its own (one
// of another class, or another process's) is no host: the record is taken
// over at once, and that window gets no command.
TEST_F(HostInstanceClaimTest, HolderWithoutAHostWindowIsTakenOver) {
  HWND own_other_class = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                         nullptr, GetModuleHandleW(nullptr), nullptr);
  for (HWND published : {own_other_class, GetDesktopWindow()}) {
    const std::wstring path =
        SettingsPath() + std::to_wstring(reinterpret_cast<uintptr_t>(published));
    HostInstance holder(path);
    ASSERT_EQ(holder.Claim(kHandOver, false), HostInstance::Outcome::kHost);
    holder.Publish(published);
    HostInstance second(path);
    EXPECT_TRUE(second.TryTakeForTesting());
  }
  DestroyWindow(own_other_class);
}

// Two claimants of one free record, the first held between reading the
// owner and taking it while the second takes the record: the first's take
// must fail, however long it was held.
std::atomic<DWORD> held_thread{0};
UniqueHandle at_seam;
UniqueHandle go_on;

void HoldAtSeam() {
  if (GetCurrentThreadId() == held_thread) {
    SetEvent(at_seam.get());
    WaitForSingleObject(go_on.get(), 10000);
  }
}

TEST_F(HostInstanceClaimTest, ClaimantHeldBeforeTakingLosesToTheOneThatTookTheRecord) {
  const std::wstring path = SettingsPath();
  HostInstance first(path);
  HostInstance second(path);
  at_seam.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  go_on.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SetClaimSeamForTesting(&HoldAtSeam);
  std::atomic<bool> first_took{false};
  std::thread thread([&]() {
    held_thread = GetCurrentThreadId();
    first_took = first.TryTakeForTesting();
  });
  EXPECT_EQ(WaitForSingleObject(at_seam.get(), 10000), WAIT_OBJECT_0);
  const bool second_took = second.TryTakeForTesting();
  SetEvent(go_on.get());
  thread.join();
  SetClaimSeamForTesting(nullptr);
  held_thread = 0;
  at_seam.reset();
  go_on.reset();
  EXPECT_TRUE(second_took);
  EXPECT_FALSE(first_took);
}

}  // namespace
