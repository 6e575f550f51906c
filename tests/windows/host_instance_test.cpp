// The record through which starts of one settings file meet, in this
// process: its name for every spelling of one file, how the recorded holder
// is checked, and what a start decides for a running, hung, still starting
// or ending holder. This process plays the holder: it runs the same program
// as itself.

#include "host_instance.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "host_contract.h"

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
  const std::wstring name = HostInstance::RecordName(plain);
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
    EXPECT_EQ(HostInstance::RecordName(c.path), name) << c.spelling;
  }
  EXPECT_NE(HostInstance::RecordName(folder + L"\\OrvellList\\window2.ini"), name);
  EXPECT_NE(HostInstance::RecordName(folder + L"\\Other\\window.ini"), name);
}

TEST(HostInstanceTest, HolderCountsOnlyAsTheRecordedProcessOfThisProgram) {
  const ULONGLONG created = HostInstance::CurrentProcessCreated();
  ASSERT_NE(created, 0u);
  EXPECT_TRUE(HostInstance::IsHostProcess(GetCurrentProcessId(), created));
  // The same id with another creation time: a later process under a reused id.
  EXPECT_FALSE(HostInstance::IsHostProcess(GetCurrentProcessId(), created + 1));
  EXPECT_FALSE(HostInstance::IsHostProcess(GetCurrentProcessId(), 0));

  // A living process of another program.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(system) + L"\\notepad.exe\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION other{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, &other));
  FILETIME other_created{}, exited{}, kernel{}, user{};
  GetProcessTimes(other.hProcess, &other_created, &exited, &kernel, &user);
  const ULONGLONG other_time =
      (static_cast<ULONGLONG>(other_created.dwHighDateTime) << 32) | other_created.dwLowDateTime;
  EXPECT_FALSE(HostInstance::IsHostProcess(other.dwProcessId, other_time));

  // An ended process.
  TerminateProcess(other.hProcess, 0);
  WaitForSingleObject(other.hProcess, 5000);
  EXPECT_FALSE(HostInstance::IsHostProcess(other.dwProcessId, other_time));
  CloseHandle(other.hThread);
  CloseHandle(other.hProcess);
}

// A window that stands for the running host's: counts the "show" commands it
// takes, and may give the record up on one, as an ending host does.
struct HolderWindow {
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<HolderWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == WM_COMMAND && LOWORD(wparam) == kMenuShowMainWindow) {
      ++self->shows;
      if (self->release_on_show != nullptr) {
        self->release_on_show->Release();
      }
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HolderWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"OrvellHolderWindow";
    RegisterClassW(&window_class);
    window = CreateWindowExW(0, L"OrvellHolderWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~HolderWindow() { DestroyWindow(window); }

  HWND window = nullptr;
  std::atomic<int> shows{0};
  HostInstance* release_on_show = nullptr;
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
  ASSERT_EQ(host.Claim(), HostInstance::Outcome::kHost);
  HolderWindow window;
  host.Publish(window.window);

  HostInstance second(path);
  EXPECT_EQ(second.Claim(), HostInstance::Outcome::kHandedOver);
  EXPECT_EQ(window.shows, 1);

  // Given up, the record goes to the next start at once.
  host.Release();
  HostInstance third(path);
  EXPECT_EQ(third.Claim(), HostInstance::Outcome::kHost);
  EXPECT_EQ(window.shows, 1);
}

TEST_F(HostInstanceClaimTest, StartMeetingAnEndingHostBecomesTheHost) {
  const std::wstring path = SettingsPath();
  HostInstance host(path);
  ASSERT_EQ(host.Claim(), HostInstance::Outcome::kHost);
  HolderWindow window;
  window.release_on_show = &host;  // the command arrives as the host begins to end
  host.Publish(window.window);

  HostInstance second(path);
  EXPECT_EQ(second.Claim(), HostInstance::Outcome::kHost);
  EXPECT_EQ(window.shows, 1);
}

TEST_F(HostInstanceClaimTest, HostThatDoesNotAnswerIsReported) {
  const std::wstring path = SettingsPath();
  HostInstance host(path);
  ASSERT_EQ(host.Claim(), HostInstance::Outcome::kHost);
  // The window of a thread that never reads its messages.
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> hung{nullptr};
  std::thread thread([&]() {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    hung = window;
    WaitForSingleObject(stop, INFINITE);
    DestroyWindow(window);
  });
  while (hung.load() == nullptr) {
    Sleep(1);
  }
  host.Publish(hung);

  HostInstance second(path);
  EXPECT_EQ(second.Claim(), HostInstance::Outcome::kNotResponding);
  SetEvent(stop);
  thread.join();
  CloseHandle(stop);
}

TEST_F(HostInstanceClaimTest, HostThatNeverGetsAWindowIsReportedAfterTheWait) {
  const std::wstring path = SettingsPath();
  HostInstance host(path);
  ASSERT_EQ(host.Claim(), HostInstance::Outcome::kHost);
  // A window of another process (the desktop's) is no window of the host's:
  // it is never sent the command, and the start waits as for none.
  host.Publish(GetDesktopWindow());
  HostInstance second(path);
  const DWORD start = GetTickCount();
  EXPECT_EQ(second.Claim(), HostInstance::Outcome::kNotResponding);
  EXPECT_GE(GetTickCount() - start, 5000u);
}

}  // namespace
