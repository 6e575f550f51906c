// The setup program's helper, run as the setup program runs it: what `end`
// answers for each kind of host that is still running (the setup program
// says a different thing for each), the state it writes for the hosts that
// ended, and how `compare` orders versions.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "host_contract.h"
#include "host_fixture.h"
#include "startup_registry.h"

namespace orvell {
namespace {

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

// Runs the helper beside this test program with `arguments`; its exit code.
std::optional<DWORD> Helper(const std::wstring& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring helper = FolderOf(self) + L"\\setup_helper.exe";
  return RunToEnd(L"\"" + helper + L"\" " + arguments, 60000);
}

class SetupHelperTest : public HostFixture {
 protected:
  // `end` for the bundle's hosts, with a short wait; its exit code.
  std::optional<DWORD> End() {
    return Helper(L"end \"" + FolderOf(BundleExecutable()) + L"\" 1500 \"" + state_file_ + L"\"");
  }

  TempDir work_;
  const std::wstring state_file_ = work_.path() + L"\\hosts.txt";
};

TEST_F(SetupHelperTest, EndAsksEachHostToExitAndWritesHowItWas) {
  auto shown = StartShown();
  TempDir other_settings;
  HostOptions options = Options();
  options.environment[L"APPDATA"] = other_settings.path();
  auto hidden = StartShown(options);
  PostMessageW(hidden->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(hidden->WaitVisible(false));

  EXPECT_EQ(End(), 0u);
  // Both gone before the helper answered, through their exit.
  EXPECT_FALSE(shown->Running());
  EXPECT_FALSE(hidden->Running());
  EXPECT_EQ(shown->WaitExit(), 0u);
  EXPECT_EQ(hidden->WaitExit(), 0u);
  const std::string state = ReadWholeFile(state_file_);
  EXPECT_NE(state.find("shown\r\n"), std::string::npos) << state;
  EXPECT_NE(state.find("hidden\r\n"), std::string::npos) << state;
}

TEST_F(SetupHelperTest, EndSaysWhyAHostIsStillRunning) {
  // A host whose window does not answer: 2 ("does not respond").
  {
    auto host = StartShown();
    SuspendedThread hung_thread(host->window());
    ASSERT_TRUE(hung_thread.suspended());
    EXPECT_EQ(End(), 2u);
    EXPECT_TRUE(host->Running());
    hung_thread.Resume();
    ExitFromTray(*host);
  }
  // A host without a window yet (suspended as it starts): 6 ("still
  // starting or ending").
  {
    HostOptions options = Options();
    options.creation_flags = CREATE_SUSPENDED;
    HostProcess host(options);
    ASSERT_TRUE(host.started());
    EXPECT_EQ(End(), 6u);
    EXPECT_TRUE(host.Running());
    EXPECT_EQ(ReadWholeFile(state_file_), "");
  }
}

// The setup program's "on" (every install and upgrade that keeps start at
// sign-in on): a value that did not start this installation yet is written
// and an odd ("switched off") first byte of Windows' entry is cleared, as
// the user asked for it now; a value that already starts it keeps whatever
// the user chose in Windows' list.
TEST_F(SetupHelperTest, StartupOnClearsOnlyASwitchedOffMarkAndOnlyWhenNew) {
  const std::wstring folder = work_.path();
  const std::wstring on = L"startup \"" + folder + L"\" on";
  std::vector<BYTE> written_on(12, 0);
  written_on[0] = 2;
  for (const std::vector<BYTE>& entry : ApprovedEntriesOfEveryChoice()) {
    SCOPED_TRACE(testing::Message()
                 << "first byte " << int{entry[0]} << ", " << entry.size() << " bytes");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kWindowsRunKey, kRunValueName);
    SetApprovedEntry(entry);
    EXPECT_EQ(Helper(on), 0u);
    EXPECT_EQ(RunValue(), L"\"" + folder + L"\\orvell.exe\" --background");
    EXPECT_EQ(ApprovedEntry(), entry[0] % 2 != 0 ? written_on : entry);
    // Already on: an upgrade's "on" changes nothing of the user's choice.
    SetApprovedEntry(entry);
    EXPECT_EQ(Helper(on), 0u);
    EXPECT_EQ(ApprovedEntry(), entry);
  }
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kWindowsRunKey, kRunValueName);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kWindowsStartupApprovedKey, kRunValueName);
}

// The order itself is a table of the rules' own test; here, that `compare`
// answers with it.
TEST(SetupHelperCompareTest, AnswersOlderOnlyForAnOlderVersion) {
  EXPECT_EQ(Helper(L"compare 0.1.0+2 0.1.0+1"), 4u);
  EXPECT_EQ(Helper(L"compare 0.1.0+1 0.1.0+2"), 0u);
  EXPECT_EQ(Helper(L"compare garbage 0.1.0+1"), 0u);
}

}  // namespace
}  // namespace orvell
