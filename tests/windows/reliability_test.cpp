// The host under damaged input and long use: settings files, environments and
// command lines that are not what they should be, random bytes on the
// channel, and thousands of hide/show cycles.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "host_contract.h"
#include "host_fixture.h"
#include "process_usage.h"
#include "window_channel.h"

namespace orvell {
namespace {

using flutter::EncodableValue;

const RECT kWorkArea = {0, 0, 1920, 1060};

bool InsideWorkArea(const RECT& rect) {
  return rect.left >= kWorkArea.left && rect.top >= kWorkArea.top &&
         rect.right <= kWorkArea.right && rect.bottom <= kWorkArea.bottom;
}

// Every key in the file reads back as a whole number, or is absent.
bool SettingsSound(const std::wstring& appdata) {
  for (const wchar_t* key :
       {L"remember", L"left", L"top", L"right", L"bottom", L"maximized", L"close_to_tray"}) {
    std::optional<std::wstring> text = ReadSetting(appdata, key);
    if (!text) {
      continue;
    }
    wchar_t* end = nullptr;
    std::wcstol(text->c_str(), &end, 10);
    if (text->empty() || *end != L'\0') {
      ADD_FAILURE() << "key " << testing::PrintToString(std::wstring(key)) << " holds "
                    << testing::PrintToString(*text);
      return false;
    }
  }
  return true;
}

class ReliabilityTest : public HostFixture {};

TEST_F(ReliabilityTest, DamagedInputsNeverCrashOrMisplaceTheWindow) {
  struct Case {
    const char* what;
    // Prepares the case in a fresh APPDATA folder; may change the options.
    std::function<void(const std::wstring& appdata, HostOptions* options)> prepare;
    bool settings_writable;
    // Checks what the host left, once it has ended.
    std::function<void(const std::wstring& appdata)> check = nullptr;
  };
  const std::string held_contents = "[window]\nleft=100\nright=900\nbottom=700\n";
  UniqueFile held;
  std::wstring padded_folder;
  auto file = [](const std::string& contents) {
    return [contents](const std::wstring& appdata, HostOptions*) {
      CreateDirectoryW(SettingsFolder(appdata).c_str(), nullptr);
      WriteWholeFile(SettingsPath(appdata), contents);
    };
  };
  const Case cases[] = {
      {"garbage", file("\x01\xff garbage\n[[window\nleft==x\n"), true},
      {"numbers beyond 32 bits",
       file("[window]\nleft=99999999999\ntop=-99999999999\nright=99999999999999\n"
            "bottom=18446744073709551617\nmaximized=4294967296\n"),
       true},
      {"no section", file("left=100\ntop=100\nright=900\nbottom=700\n"), true},
      {"NUL bytes", file(std::string("[window]\nleft=1\0\0\0\nright=\0900\nbottom=700\n", 40)),
       true},
      {"a second window section",
       file("[window]\nleft=100\ntop=100\nright=900\nbottom=700\n[window]\nleft=-5000\n"), true},
      {"UTF-16 text",
       file(std::string("\xff\xfe[\0w\0i\0n\0d\0o\0w\0]\0\n\0l\0e\0f\0t\0=\0-\0"
                        "9\0"
                        "9\0"
                        "9\0"
                        "9\0"
                        "9\0\n\0",
                        44)),
       true},
      {"a folder in place of the file",
       [](const std::wstring& appdata, HostOptions*) {
         CreateDirectoryW(SettingsFolder(appdata).c_str(), nullptr);
         CreateDirectoryW(SettingsPath(appdata).c_str(), nullptr);
       },
       false},
      // Another program (a sync client, a scanner) has it open without
      // sharing: nothing can be read or written, and nothing is lost.
      {"a file held open by another program",
       [&](const std::wstring& appdata, HostOptions*) {
         CreateDirectoryW(SettingsFolder(appdata).c_str(), nullptr);
         WriteWholeFile(SettingsPath(appdata), held_contents);
         held = UniqueFile(CreateFileW(SettingsPath(appdata).c_str(), GENERIC_READ, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
         ASSERT_TRUE(held);
       },
       false,
       [&](const std::wstring& appdata) {
         held.reset();
         EXPECT_EQ(ReadWholeFile(SettingsPath(appdata)), held_contents);
       }},
      {"APPDATA unset",
       [](const std::wstring&, HostOptions* options) {
         options->environment[L"APPDATA"] = std::nullopt;
       },
       false},
      {"APPDATA of 260 characters",
       [&](const std::wstring& appdata, HostOptions* options) {
         options->environment[L"APPDATA"] = PaddedFolderPath(appdata, 260, &padded_folder);
       },
       false,
       [&](const std::wstring&) {
         EXPECT_EQ(GetFileAttributesW(SettingsFolder(padded_folder).c_str()),
                   INVALID_FILE_ATTRIBUTES);
       }},
      {"APPDATA naming a file",
       [](const std::wstring& appdata, HostOptions* options) {
         WriteWholeFile(appdata + L"\\plain-file", "not a folder");
         options->environment[L"APPDATA"] = appdata + L"\\plain-file";
       },
       false},
      {"unpaired surrogates in the arguments",
       [](const std::wstring&, HostOptions* options) {
         options->arguments = L"\xDC00 a\xD800z \"\xD83D\"";
       },
       true},
      {"the longest command line",
       [](const std::wstring&, HostOptions* options) {
         // CreateProcessW takes at most 32767 characters in all.
         options->arguments = std::wstring(32000, L'\u6E05');
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir appdata;
    HostOptions options = Options();
    options.environment[L"APPDATA"] = appdata.path();
    c.prepare(appdata.path(), &options);
    auto host = StartShown(options);
    ASSERT_TRUE(host->Sync()) << host->Stderr();
    ASSERT_TRUE(host->Running()) << host->Stderr();
    EXPECT_TRUE(InsideWorkArea(OuterRect(host->window())))
        << testing::PrintToString(OuterRect(host->window()));
    // A switch that cannot be stored still takes effect.
    EXPECT_EQ(host->Call(WindowCall("setCloseToTray", EncodableValue(false))), kSuccess);
    PostMessageW(host->window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(host->WaitExit(), 0u);
    if (c.settings_writable) {
      EXPECT_TRUE(SettingsSound(appdata.path()));
      EXPECT_EQ(ReadSetting(appdata.path(), L"close_to_tray"), L"0");
    }
    if (c.check) {
      c.check(appdata.path());
    }
  }
}

int SoakCycles() {
  const char* cycles = std::getenv("ORVELL_SOAK_CYCLES");
  return cycles ? std::atoi(cycles) : 150;
}

TEST_F(ReliabilityTest, SoakOfHideShowCyclesCallsAndSaves) {
  const int cycles = SoakCycles();
  auto host = StartShown();
  HWND window = host->window();
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, host->id()));
  ASSERT_NE(process, nullptr);
  std::mt19937 random(12345);
  ProcessUsage warm;
  int random_replies = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // A place of this cycle's own; remembering is switched on in even cycles
    // and off in odd ones, below.
    SetWindowPos(window, nullptr, 100 + cycle, 100, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(host->WaitVisible(false)) << "cycle " << cycle;
    EXPECT_EQ(host->Call(WindowCall("setRememberWindowGeometry", EncodableValue(cycle % 2 == 0))),
              kSuccess);
    EXPECT_EQ(host->Call(WindowCall("setCloseToTray", EncodableValue(true))), kSuccess);
    // Random bytes on the channel: never a method that exists, so always the empty reply.
    std::vector<uint8_t> noise(random() % 64);
    for (uint8_t& byte : noise) {
      byte = static_cast<uint8_t>(random());
    }
    random_replies += host->Call(noise) == std::vector<uint8_t>();
    SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
    PostMessageW(window, WM_COMMAND, kMenuShowMainWindow, 0);
    ASSERT_TRUE(host->WaitVisible()) << "cycle " << cycle;
    if (cycle == cycles / 5) {
      warm = UsageOf(process.get(), host->id());
    }
  }
  ProcessUsage end = UsageOf(process.get(), host->id());
  EXPECT_EQ(random_replies, cycles);
  EXPECT_TRUE(host->Running());
  ASSERT_GT(warm.handles, 0u);
  ASSERT_GT(warm.private_bytes, 0u);
  EXPECT_LE(end.handles, warm.handles + 8) << "handles " << warm.handles << " -> " << end.handles;
  EXPECT_LE(end.private_bytes, warm.private_bytes + 2 * 1024 * 1024)
      << "private bytes " << warm.private_bytes << " -> " << end.private_bytes;
  // What the last cycle wrote: its own place (saved by its close when it is
  // odd, by switching remembering on again when it is even), then its switch.
  const int last = cycles - 1;
  EXPECT_EQ(Setting(L"left"), std::to_wstring(100 + last));
  EXPECT_EQ(Setting(L"right"), std::to_wstring(900 + last));
  EXPECT_EQ(Setting(L"remember"), last % 2 == 0 ? L"1" : L"0");
  PostMessageW(window, WM_COMMAND, kMenuExit, 0);
  EXPECT_EQ(host->WaitExit(), 0u);
  std::printf("soak: %d cycles, handles %u -> %u, private bytes %llu -> %llu\n", cycles,
              warm.handles, end.handles, static_cast<unsigned long long>(warm.private_bytes),
              static_cast<unsigned long long>(end.private_bytes));
}

}  // namespace
}  // namespace orvell
