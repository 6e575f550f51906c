// The host end to end: orvell.exe started from the bundle, watched and driven
// from this process as a user and the application would.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "dpi_cases.h"
#include "host_contract.h"
#include "host_fixture.h"

namespace orvell {
namespace {

const wchar_t kTitle[] = L"Orvell \u6E05\u5355";

using HostTest = HostFixture;

// Sets the prefix's DPI for the processes started while it lives.
class ScopedDpi {
 public:
  // The destructor restores 96, not the earlier value, so a test that stops early still leaves 96
  // behind.
  explicit ScopedDpi(DWORD dpi) { Set(dpi); }
  ~ScopedDpi() { Set(96); }

 private:
  static void Set(DWORD dpi) {
    // The result is not checked; a failed write leaves the DPI as it was.
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi,
                    sizeof(dpi));
  }
};

// Runs the debug loop for a process started with DEBUG_ONLY_THIS_PROCESS
// until it ends.
void DebugUntilExit() {
  DEBUG_EVENT event;
  // Each wait gives the host 20 seconds for its next event; a timeout ends the loop and fails the
  // test.
  while (WaitForDebugEvent(&event, 20000)) {
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case EXCEPTION_DEBUG_EVENT:
        // Breakpoints, such as the one the loader raises at the start of a debugged process, are
        // continued. Any other exception goes back to the process unhandled so its own handling
        // runs.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case CREATE_PROCESS_DEBUG_EVENT:
        // These events carry file handles that the debugger receives; each is passed to UniqueFile
        // instead of being left open.
        UniqueFile(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        UniqueFile(event.u.LoadDll.hFile);
        break;
    }
    // Continuing comes before the exit check, so the final event is acknowledged too and the
    // process can end.
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      return;
    }
  }
  ADD_FAILURE() << "the debugged host did not end";
}

// Started detached (no console to attach to): under a debugger the host opens
// a console of its own and its output goes there, not to the handles it was
// given; without one, the output stays on those handles.
TEST_F(HostTest, UnderADebuggerADetachedHostWritesToAConsoleOfItsOwn) {
  for (bool debugged : {false, true}) {
    SCOPED_TRACE(debugged ? "debugged" : "not debugged");
    HostOptions options = Options();
    // Both runs make the host fail to create its view, so it exits with 1 after writing the
    // failure line; only where that line lands differs.
    options.environment[L"FLUTTER_STANDIN_FAIL"] = L"view";
    options.creation_flags = DETACHED_PROCESS | (debugged ? DEBUG_ONLY_THIS_PROCESS : 0);
    HostProcess host(options);
    ASSERT_TRUE(host.started());
    if (debugged) {
      // A debugged child stops at each event until it is continued, so the loop must run before
      // WaitExit.
      DebugUntilExit();
    }
    EXPECT_EQ(host.WaitExit(), 1u);
    bool in_given_handle =
        host.Stderr().find("Failed to create view controller.") != std::string::npos;
    EXPECT_EQ(in_given_handle, !debugged) << host.Stderr();
  }
}

TEST_F(HostTest, WindowIsHiddenUntilTheFirstFrame) {
  HostOptions options = Options();
  FirstFrameHold hold;
  // Applied before the start, so the host's first frame waits on the hold's event.
  hold.Apply(&options);
  HostProcess host(options);
  HWND window = host.WaitForWindow();
  ASSERT_NE(window, nullptr) << host.Stderr();
  // Past the window's creation (its title is set while it is created).
  ASSERT_TRUE(host.Sync());
  wchar_t class_name[64];
  GetClassNameW(window, class_name, 64);
  EXPECT_STREQ(class_name, kHostWindowClass);
  wchar_t title[64];
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, kTitle);
  EXPECT_FALSE(IsWindowVisible(window));
  // JsonNumber gives an optional, so comparing with 0 also fails when the field is absent.
  EXPECT_EQ(JsonNumber(host.Record(), "frames"), 0);
  hold.Release();
  ASSERT_TRUE(host.WaitVisible());
  std::string record = host.Record();
  // value_or(0) turns a missing field into a failure.
  EXPECT_GE(JsonNumber(record, "frames").value_or(0), 1);
  EXPECT_EQ(JsonNumber(record, "next_frame_callbacks"), 1);
  EXPECT_EQ(JsonNumber(record, "redraws"), 1);
}

TEST_F(HostTest, OuterRectangleIsScaledForTheDpi) {
  for (const DpiCase& c : kDpiCases) {
    SCOPED_TRACE(c.dpi);
    // The host from StartShown is declared after dpi, so it is destroyed before the DPI is reset
    // at the end of each pass.
    ScopedDpi dpi(c.dpi);
    auto host = StartShown();
    EXPECT_EQ(OuterRect(host->window()), c.outer);
    // The view fills the client area.
    RECT client{};
    GetClientRect(host->window(), &client);
    // A client area of 800 by 600 must appear as "view_size":[800,600]. Client rectangles start at
    // 0,0, so right and bottom are the size.
    std::string size = "\"view_size\":[" + std::to_string(client.right) + "," +
                       std::to_string(client.bottom) + "]";
    EXPECT_NE(host->Record().find(size), std::string::npos) << host->Record();
  }
}

TEST_F(HostTest, ArgumentsReachTheEngineAsUtf8InOrder) {
  HostOptions options = Options();
  // The unpaired surrogate and the quoted empty argument each come through as an empty string, so
  // the expected list has two empty entries in the middle, in order.
  options.arguments = L"one \"two words\" \u6E05\u5355 \xD800 \"\" last";
  auto host = StartShown(options);
  std::string record = host->Record();
  EXPECT_EQ(
      JsonStringList(record, "entrypoint_args"),
      (std::vector<std::string>{"one", "two words", "\xE6\xB8\x85\xE5\x8D\x95", "", "", "last"}))
      << record;
  EXPECT_EQ(JsonString(record, "assets_path"), "data\\flutter_assets");
  EXPECT_EQ(JsonString(record, "entrypoint"), "");
}

TEST_F(HostTest, NoArgumentsGiveAnEmptyList) {
  auto host = StartShown();
  EXPECT_EQ(JsonStringList(host->Record(), "entrypoint_args"), std::vector<std::string>());
}

TEST_F(HostTest, FontChangeReloadsTheEngineFonts) {
  auto host = StartShown();
  EXPECT_EQ(JsonNumber(host->Record(), "font_reloads"), 0);
  // SendMessageW returns only once the message has been handled, so the reload already shows in
  // the next record.
  EXPECT_EQ(SendMessageW(host->window(), WM_FONTCHANGE, 0, 0), 0);
  EXPECT_EQ(JsonNumber(host->Record(), "font_reloads"), 1);
}

TEST_F(HostTest, MessageClaimedByTheViewNeverReachesTheHost) {
  auto host = StartShown();
  PortClient client;
  // A separate client claims WM_CLOSE and WM_COMMAND at the view with results 77 and 78. The sends
  // below check that these results come back.
  ASSERT_TRUE(client.Claim(host->view(), WM_CLOSE, 77));
  ASSERT_TRUE(client.Claim(host->view(), WM_COMMAND, 78));
  EXPECT_EQ(SendMessageW(host->window(), WM_CLOSE, 0, 0), 77);
  EXPECT_EQ(SendMessageW(host->window(), WM_COMMAND, kMenuExit, 0), 78);
  // Sync makes sure nothing from the sends is still pending before checking that the host stayed
  // up and visible.
  ASSERT_TRUE(host->Sync());
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(IsWindowVisible(host->window()));
  // Not even the geometry was saved.
  EXPECT_EQ(GetFileAttributesW(SettingsPath(appdata_.path()).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(HostTest, CloseThatIsNotToTheTrayEndsWithZero) {
  // Written before the start so the host reads it; the close below then has to end the process.
  WriteSetting(appdata_.path(), L"close_to_tray", L"0");
  auto host = StartShown();
  PostMessageW(host->window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(host->WaitExit(), 0u);
}

TEST_F(HostTest, FailedStartEndsWithOneAndNoWindow) {
  // A bundle without its data folder: the program and its libraries alone.
  TempDir bare;
  // The bundle's folder, from which only the program and the libraries below are copied.
  std::wstring bundle = BundleExecutable().substr(0, BundleExecutable().find_last_of(L'\\'));
  for (const wchar_t* file :
       {L"orvell.exe", L"flutter_windows.dll", L"flutter_secure_storage_windows_plugin.dll",
        L"flutter_timezone_plugin.dll"}) {
    ASSERT_TRUE(
        CopyFileW((bundle + L"\\" + file).c_str(), (bare.path() + L"\\" + file).c_str(), FALSE));
  }
  struct Case {
    const char* what;
    const wchar_t* fail;
    std::wstring executable;
    const char* engine_line;
  };
  // Two failures are forced through FLUTTER_STANDIN_FAIL; the third comes from the copied bundle
  // that has no data folder.
  const Case cases[] = {
      {"view", L"view", BundleExecutable(), "no view for the engine"},
      {"engine", L"engine", BundleExecutable(), "engine creation fails"},
      {"no data folder", nullptr, bare.path() + L"\\orvell.exe", "the application bundle lacks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostOptions options = Options();
    options.executable = c.executable;
    if (c.fail) {
      options.environment[L"FLUTTER_STANDIN_FAIL"] = c.fail;
    }
    HostProcess host(options);
    bool ever_visible = false;
    // Polls until the host exits, noting whether its window was ever visible along the way.
    WaitUntil([&]() {
      HWND window = FindHostWindow(host.id());
      ever_visible = ever_visible || (window && IsWindowVisible(window));
      return !host.Running();
    });
    EXPECT_EQ(host.WaitExit(), 1u);
    EXPECT_FALSE(ever_visible);
    std::string error = host.Stderr();
    // Every case must log the view controller failure and also its own engine line.
    EXPECT_NE(error.find("Failed to create view controller."), std::string::npos) << error;
    EXPECT_NE(error.find(c.engine_line), std::string::npos) << error;
    // Nothing of the later steps ran: no settings folder.
    EXPECT_EQ(GetFileAttributesW(SettingsFolder(appdata_.path()).c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

}  // namespace
}  // namespace orvell
