// The settings file and the remembered geometry, end to end: what a close
// writes, what the next start applies, and what damaged files do.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host_contract.h"
#include "host_fixture.h"
#include "window_channel.h"

namespace orvell {
namespace {

using PersistenceTest = HostFixture;

// The work area these expectations are written for: a fitted rectangle ends inside it, e.g. a 1280
// x 720 window pushed into the bottom right starts at 1920 - 1280 = 640 and 1060 - 720 = 340.
const RECT kWorkArea = {0, 0, 1920, 1060};

// Turns the outer rectangle into position and size, so {100, 120, 900, 720} is 800 x 600 at 100,
// 120; the flags leave the z-order and the focus alone.
void MoveTo(HWND window, const RECT& rect) {
  SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Closes a host that hides to the tray and waits until it is hidden.
void CloseToTray(HostProcess& host) {
  // Posted, so the host handles it on its own thread; the checks after this read settings the
  // close writes, so they rely on the wait for the hide.
  PostMessageW(host.window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(host.WaitVisible(false));
}

// Writes the rectangle first, then the maximized flag as "1" or "0", in the same form the host
// writes on a close.
void WriteGeometry(const std::wstring& appdata, const RECT& rect, bool maximized) {
  orvell::WriteGeometry(appdata, rect);
  WriteSetting(appdata, L"maximized", maximized ? L"1" : L"0");
}

// No settings file after a start alone: the host writes one only when something saves, such as a
// close.
TEST_F(PersistenceTest, FirstStartCreatesTheFolderButNoFile) {
  auto host = StartShown();
  DWORD folder = GetFileAttributesW((appdata_.path() + L"\\OrvellList").c_str());
  ASSERT_NE(folder, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(folder & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(SettingsPath(appdata_.path()).c_str()), INVALID_FILE_ATTRIBUTES);
  // Created at its place, nothing applied.
  EXPECT_EQ(OuterRect(host->window()), (RECT{10, 10, 1290, 730}));
}

// The inner block's host has ended before the second starts; the restore is waited for because it
// comes after the start, not with the window's creation.
TEST_F(PersistenceTest, CloseWritesTheNormalRectangleAndTheNextStartRestoresIt) {
  {
    auto host = StartShown();
    MoveTo(host->window(), {100, 120, 900, 720});
    CloseToTray(*host);
    EXPECT_EQ(Setting(L"remember"), L"1");
    EXPECT_EQ(Setting(L"maximized"), L"0");
    EXPECT_EQ(Setting(L"left"), L"100");
    EXPECT_EQ(Setting(L"top"), L"120");
    EXPECT_EQ(Setting(L"right"), L"900");
    EXPECT_EQ(Setting(L"bottom"), L"720");
    ExitFromTray(*host);
  }
  auto host = StartShown();
  EXPECT_TRUE(WaitUntil([&]() {
    return OuterRect(host->window()) == RECT{100, 120, 900, 720};
  })) << testing::PrintToString(OuterRect(host->window()));
  EXPECT_FALSE(IsZoomed(host->window()));
}

// The saved rectangle is the restore one, 200, 100, 1000, 700, not the maximized one, so a restore
// after the restart gives it back.
TEST_F(PersistenceTest, MaximizedWindowComesBackMaximizedWithItsRestoreSize) {
  {
    auto host = StartShown();
    MoveTo(host->window(), {200, 100, 1000, 700});
    ShowWindow(host->window(), SW_MAXIMIZE);
    ASSERT_TRUE(WaitUntil([&]() { return IsZoomed(host->window()) != 0; }));
    CloseToTray(*host);
    EXPECT_EQ(Setting(L"maximized"), L"1");
    EXPECT_EQ(Setting(L"left"), L"200");
    EXPECT_EQ(Setting(L"bottom"), L"700");
    ExitFromTray(*host);
  }
  auto host = StartShown();
  EXPECT_TRUE(WaitUntil([&]() { return IsZoomed(host->window()) != 0; }));
  // Maximized into the work area (the frame hangs over its edges).
  EXPECT_TRUE(WaitUntil([&]() { return OuterRect(host->window()).bottom > kWorkArea.bottom; }))
      << testing::PrintToString(OuterRect(host->window()));
  // And it stays so: the first show came before the restore, not after it.
  ASSERT_TRUE(host->Sync());
  EXPECT_TRUE(IsZoomed(host->window()));
  EXPECT_TRUE(IsWindowVisible(host->window()));
  // Restoring it gives back the remembered size.
  ShowWindow(host->window(), SW_RESTORE);
  EXPECT_TRUE(WaitUntil([&]() {
    return OuterRect(host->window()) == RECT{200, 100, 1000, 700};
  })) << testing::PrintToString(OuterRect(host->window()));
}

// Each case has its own APPDATA folder, so one case's saved values cannot satisfy the next; left
// is 10, the created place, since the window never moved.
TEST_F(PersistenceTest, MinimizedWindowSavesTheStateItCameFrom) {
  struct Case {
    const char* what;
    bool maximized_first;
    const wchar_t* saved;
  };
  for (const Case& c : {Case{"from maximized", true, L"1"}, Case{"from normal", false, L"0"}}) {
    SCOPED_TRACE(c.what);
    TempDir appdata;
    HostOptions options = Options();
    options.environment[L"APPDATA"] = appdata.path();
    auto host = StartShown(options);
    if (c.maximized_first) {
      ShowWindow(host->window(), SW_MAXIMIZE);
      ASSERT_TRUE(WaitUntil([&]() { return IsZoomed(host->window()) != 0; }));
    }
    ShowWindow(host->window(), SW_MINIMIZE);
    ASSERT_TRUE(WaitUntil([&]() { return IsIconic(host->window()) != 0; }));
    // The save on an end of session while minimized records the state before minimizing, not the
    // minimized one.
    EXPECT_EQ(SendMessageW(host->window(), WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
    EXPECT_EQ(ReadSetting(appdata.path(), L"maximized"), c.saved);
    EXPECT_EQ(ReadSetting(appdata.path(), L"left"), L"10");
    ExitFromTray(*host);
  }
}

// 640 x 480 is saved, so it is at least the minimum; one pixel less wide is not.
TEST_F(PersistenceTest, TooSmallRectangleIsNotSavedButTheMinimumIs) {
  auto host = StartShown();
  MoveTo(host->window(), {50, 60, 690, 540});  // exactly 640 x 480
  CloseToTray(*host);
  EXPECT_EQ(Setting(L"right"), L"690");
  EXPECT_EQ(Setting(L"bottom"), L"540");
  // Brings the hidden window back without taking the focus, so the second move and close act on a
  // shown window.
  ShowWindow(host->window(), SW_SHOWNOACTIVATE);
  MoveTo(host->window(), {70, 80, 709, 900});  // 639 wide
  // A value no close writes: still "7" afterwards proves the second close wrote nothing.
  WriteSetting(appdata_.path(), L"remember", L"7");
  CloseToTray(*host);
  // Nothing at all was written: not even "remember".
  EXPECT_EQ(Setting(L"remember"), L"7");
  EXPECT_EQ(Setting(L"left"), L"50");
  EXPECT_EQ(Setting(L"right"), L"690");
  ExitFromTray(*host);
  auto again = StartShown();
  EXPECT_TRUE(WaitUntil([&]() {
    return OuterRect(again->window()) == RECT{50, 60, 690, 540};
  })) << testing::PrintToString(OuterRect(again->window()));
}

// Too small stored rectangles are ignored whole, their maximized flag too, leaving the created
// place 10, 10, 1290, 730; larger ones are clipped or moved to fit, never maximized here.
TEST_F(PersistenceTest, StoredRectanglesAreFittedIntoTheWorkArea) {
  struct Case {
    const char* what;
    RECT stored;
    bool maximized;
    RECT expected;  // outer rectangle after the restore
  };
  const Case cases[] = {
      {"larger than the work area", {-50, -30, 2500, 1500}, false, {0, 0, 1920, 1060}},
      {"entirely off screen", {5000, 5000, 6280, 5720}, false, {640, 340, 1920, 1060}},
      {"partly off the bottom right", {1500, 900, 2780, 1620}, false, {640, 340, 1920, 1060}},
      {"too small: nothing applied, not even maximized",
       {100, 100, 600, 500},
       true,
       {10, 10, 1290, 730}},
      {"missing left", {0, 100, 1380, 800}, false, {0, 100, 1380, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteGeometry(appdata_.path(), c.stored, c.maximized);
    // Only the last case stores left 0; its key is then removed, and the expected rectangle equals
    // the stored one, so a missing left gives what left 0 gives.
    if (c.stored.left == 0) {
      WritePrivateProfileStringW(L"window", L"left", nullptr,
                                 SettingsPath(appdata_.path()).c_str());
    }
    auto host = StartShown();
    EXPECT_TRUE(WaitUntil([&]() { return OuterRect(host->window()) == c.expected; }, 3000))
        << testing::PrintToString(OuterRect(host->window()));
    EXPECT_FALSE(IsZoomed(host->window()));
    ExitFromTray(*host);
  }
}

// While the first frame is held, no frame has come, and the window stays hidden at its created
// place; the stored rectangle is applied only after the release.
TEST_F(PersistenceTest, RestoreWaitsForTheFirstFrame) {
  WriteGeometry(appdata_.path(), {300, 200, 1100, 800}, false);
  HostOptions options = Options();
  FirstFrameHold hold;
  hold.Apply(&options);
  HostProcess host(options);
  ASSERT_NE(host.WaitForWindow(), nullptr);
  ASSERT_TRUE(host.Sync());
  ASSERT_EQ(JsonNumber(host.Record(), "frames"), 0);
  EXPECT_FALSE(IsWindowVisible(host.window()));
  EXPECT_EQ(OuterRect(host.window()), (RECT{10, 10, 1290, 730}));
  hold.Release();
  ASSERT_TRUE(host.WaitVisible());
  EXPECT_TRUE(WaitUntil([&]() { return OuterRect(host.window()) == RECT{300, 200, 1100, 800}; }));
}

// The save happens without the host ending: it answers TRUE, keeps running and stays shown.
TEST_F(PersistenceTest, QueryEndSessionSavesAndIsAnsweredByTheBase) {
  auto host = StartShown();
  MoveTo(host->window(), {40, 50, 1040, 850});
  EXPECT_EQ(SendMessageW(host->window(), WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
  EXPECT_EQ(Setting(L"left"), L"40");
  EXPECT_EQ(Setting(L"bottom"), L"850");
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(IsWindowVisible(host->window()));
}

// Only "0" turns hiding off; any other number, negative ones included, or a missing key leaves it
// on.
TEST_F(PersistenceTest, CloseToTraySwitchIsReadAtStart) {
  struct Case {
    const char* what;
    const wchar_t* stored;  // null: no key
    bool hides;
  };
  const Case cases[] = {
      {"0 is off", L"0", false}, {"1 is on", L"1", true},          {"2 is on", L"2", true},
      {"-1 is on", L"-1", true}, {"missing is on", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir appdata;
    if (c.stored) {
      WriteSetting(appdata.path(), L"close_to_tray", c.stored);
    }
    HostOptions options = Options();
    options.environment[L"APPDATA"] = appdata.path();
    auto host = StartShown(options);
    PostMessageW(host->window(), WM_CLOSE, 0, 0);
    if (c.hides) {
      EXPECT_TRUE(host->WaitVisible(false));
      ASSERT_TRUE(host->Sync());
      EXPECT_TRUE(host->Running());
      ExitFromTray(*host);
    } else {
      // 1290 is the created place's right edge: the window was never moved, so this proves the
      // save ran on the exit path.
      EXPECT_EQ(host->WaitExit(), 0u);
      // The geometry was saved on the way out.
      EXPECT_EQ(ReadSetting(appdata.path(), L"right"), L"1290");
    }
  }
}

// The folder a path of 260 characters names is in reach, so only the host's
// own rule keeps it from being used.
TEST_F(PersistenceTest, AppdataUpTo259CharactersIsUsed) {
  // `named` is the same folder by a name the test can reach, so the file check works even where
  // the host's path is refused; only 259 characters get a settings file.
  for (size_t length : {259u, 260u}) {
    SCOPED_TRACE(length);
    TempDir base;
    std::wstring named;
    std::wstring appdata = PaddedFolderPath(base.path(), length, &named);
    ASSERT_EQ(appdata.size(), length);
    HostOptions options = Options();
    options.environment[L"APPDATA"] = appdata;
    auto host = StartShown(options);
    PostMessageW(host->window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(host->WaitVisible(false));
    bool stored = GetFileAttributesW(SettingsPath(named).c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_EQ(stored, length == 259);
    ExitFromTray(*host);
  }
}

TEST_F(PersistenceTest, WithoutAppdataNothingIsStoredAndTheSwitchStillWorks) {
  HostOptions options = Options();
  // Removes APPDATA from the host's environment rather than leaving it empty.
  options.environment[L"APPDATA"] = std::nullopt;
  auto host = StartShown(options);
  // close_to_tray stayed on: the close hides.
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(host->WaitVisible(false));
  // The switch still changes in memory with nowhere to store it: the next close exits instead of
  // hiding.
  EXPECT_EQ(host->Call(WindowCall("setCloseToTray", flutter::EncodableValue(false))),
            (std::vector<uint8_t>{0x00, 0x00}));
  PostMessageW(host->window(), WM_COMMAND, kMenuShowMainWindow, 0);
  ASSERT_TRUE(host->WaitVisible());
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(host->WaitExit(), 0u);
  // Where a path formed from an empty APPDATA would lead: the root of the
  // host's drive, or its working folder (the bundle).
  std::wstring bundle = BundleExecutable().substr(0, BundleExecutable().find_last_of(L'\\'));
  // The first path is the drive of the bundle, e.g. "C:" followed by the folder name.
  for (const std::wstring& folder :
       {bundle.substr(0, 2) + L"\\OrvellList", bundle + L"\\OrvellList"}) {
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << folder;
  }
}

}  // namespace
}  // namespace orvell
