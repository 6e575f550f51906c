// The window base with real windows: creation, routing, content, DPI changes,
// destruction and the window class's registration.

#include <gtest/gtest.h>
#include <windows.h>

#include <dwmapi.h>

#include <vector>

#include "dpi_cases.h"
#include "host_contract.h"
#include "host_process.h"
#include "import_redirect.h"
#include "win32_window.h"

namespace {

// Records what reaches the hooks of the base.
class RecordingWindow : public Win32Window {
 public:
  // One entry per message that reaches HandleMessage, noting whether NativeHandle was already set,
  // so a test can prove no message was routed before the object was attached.
  struct Seen {
    UINT message;
    bool had_handle;
  };

  std::vector<Seen> messages;
  // One entry per OnDestroyed: whether the native window still existed.
  std::vector<bool> destroyed_with_handle;
  int created = 0;
  int destroy_messages = 0;
  // The value OnCreated returns, so a test can make creation fail after the native window exists.
  bool create_result = true;

  using Win32Window::HandleMessage;

 protected:
  // Records the message and then forwards it to the base, so the base's own handling still runs.
  // Counting WM_DESTROY lets tests check that the native window is destroyed exactly once.
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    messages.push_back({message, NativeHandle() != nullptr});
    if (message == WM_DESTROY) {
      ++destroy_messages;
    }
    return Win32Window::HandleMessage(window, message, wparam, lparam);
  }

  bool OnCreated() override {
    ++created;
    return create_result;
  }

  void OnDestroyed() override {
    // True only when teardown runs while a live native window is still attached. A handle that is
    // null or already destroyed records false.
    destroyed_with_handle.push_back(NativeHandle() != nullptr && IsWindow(NativeHandle()));
  }
};

// Asks for the class by name on this module's instance. A nonzero result means the class is still
// registered.
bool ClassRegistered() {
  WNDCLASSW info;
  return GetClassInfoW(GetModuleHandleW(nullptr), kHostWindowClass, &info) != 0;
}

// Removes every queued message for this thread, not just WM_QUIT, so calling it also clears stale
// messages. It reports whether any removed message was WM_QUIT.
bool QuitPosted() {
  MSG msg;
  bool quit = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    quit = quit || msg.message == WM_QUIT;
  }
  return quit;
}

// A small visible STATIC child that stands in for content such as the engine's view.
HWND MakeChild(HWND parent) {
  return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// CreateFrame tears down before it creates, so OnDestroyed runs once with no window yet. The new
// window starts hidden.
TEST(Win32WindowTest, FirstCreateFrameRunsOnDestroyedBeforeAnyWindow) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
  ASSERT_EQ(window.destroyed_with_handle.size(), 1u);
  EXPECT_FALSE(window.destroyed_with_handle[0]);
  EXPECT_NE(window.NativeHandle(), nullptr);
  EXPECT_FALSE(IsWindowVisible(window.NativeHandle()));
  // Nothing reached the handler before WM_NCCREATE stored the object.
  ASSERT_FALSE(window.messages.empty());
  // WM_NCCREATE never appears, and every recorded message already had a handle. Earlier messages
  // go by without reaching the override.
  for (const auto& seen : window.messages) {
    EXPECT_TRUE(seen.had_handle) << "message " << seen.message;
    EXPECT_NE(seen.message, static_cast<UINT>(WM_NCCREATE));
  }
}

// The monitors the window base asked the engine for the DPI of, and the DPI
// the fake answers.
std::vector<HMONITOR> dpi_requests;
// The DPI the fake reports, set by each test case before it creates a window.
UINT fake_dpi = 144;

// Replaces the engine's exported DPI query through import redirection and records each monitor it
// is asked about.
UINT FakeGetDpiForMonitor(HMONITOR monitor) {
  dpi_requests.push_back(monitor);
  return fake_dpi;
}

TEST(Win32WindowTest, CreatesAtTheOriginAndSizeScaledForTheMonitorNearTheOrigin) {
  RedirectImport(L"flutter_windows.dll", "FlutterDesktopGetDpiForMonitor", &FakeGetDpiForMonitor);
  std::vector<orvell::DpiCase> cases(std::begin(orvell::kDpiCases), std::end(orvell::kDpiCases));
  // 1.4 times: scaled values are cut toward zero.
  cases.push_back({134, {13, 13, 1799, 1018}});
  for (const orvell::DpiCase& c : cases) {
    SCOPED_TRACE(c.dpi);
    dpi_requests.clear();
    fake_dpi = c.dpi;
    RecordingWindow window;
    ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {1280, 720}));
    RECT rect;
    GetWindowRect(window.NativeHandle(), &rect);
    EXPECT_EQ(rect.left, c.outer.left);
    EXPECT_EQ(rect.top, c.outer.top);
    EXPECT_EQ(rect.right, c.outer.right);
    EXPECT_EQ(rect.bottom, c.outer.bottom);
    // Exactly one DPI query per window, for the monitor nearest the requested origin and not the
    // window's final place.
    ASSERT_EQ(dpi_requests.size(), 1u);
    EXPECT_EQ(dpi_requests[0], MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONEAREST));
  }
  RestoreImport(L"flutter_windows.dll", "FlutterDesktopGetDpiForMonitor", &FakeGetDpiForMonitor);
}

TEST(Win32WindowTest, WindowClassIsTheHostsOwn) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
  wchar_t class_name[64];
  GetClassNameW(window.NativeHandle(), class_name, 64);
  EXPECT_STREQ(class_name, kHostWindowClass);
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), kHostWindowClass, &info));
  EXPECT_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  // The icon comes from this executable's own resources, and the second check makes sure it
  // actually loaded.
  EXPECT_EQ(info.hIcon, LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)));
  EXPECT_NE(info.hIcon, nullptr);
  EXPECT_EQ(info.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(info.hbrBackground, nullptr);
  EXPECT_EQ(info.cbClsExtra, 0);
  EXPECT_EQ(info.cbWndExtra, 0);
  EXPECT_EQ(info.lpszMenuName, nullptr);
}

TEST(Win32WindowTest, SecondCreateFrameDestroysTheFirstWindow) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
  HWND first = window.NativeHandle();
  // Cleared so that only the teardown done by the second CreateFrame is examined.
  window.destroyed_with_handle.clear();
  ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_NE(window.NativeHandle(), first);
  EXPECT_TRUE(IsWindow(window.NativeHandle()));
  // Torn down while the first window still existed.
  ASSERT_FALSE(window.destroyed_with_handle.empty());
  // The first entry is true: the second CreateFrame tore down the object while its old window was
  // still alive.
  EXPECT_TRUE(window.destroyed_with_handle[0]);
  // OnCreated ran once for each of the two windows.
  EXPECT_EQ(window.created, 2);
}

TEST(Win32WindowTest, WindowOfTheClassMadeWithoutAnObjectIsHarmless) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
  // The class is registered now; anyone may make a window of it.
  HWND stray = CreateWindowExW(0, kHostWindowClass, L"stray", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(stray, nullptr);
  // No object was passed at creation, so the window's user data stays zero. Messages sent to it
  // must still be handled.
  EXPECT_EQ(GetWindowLongPtrW(stray, GWLP_USERDATA), 0);
  SendMessageW(stray, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"still"));
  EXPECT_TRUE(DestroyWindow(stray));
  EXPECT_TRUE(IsWindow(window.NativeHandle()));
}

// Matches CreateWindowExW's signature, fails every call and sets an out-of-memory last error.
HWND WINAPI FailingCreateWindow(DWORD,
                                LPCWSTR,
                                LPCWSTR,
                                DWORD,
                                int,
                                int,
                                int,
                                int,
                                HWND,
                                HMENU,
                                HINSTANCE,
                                LPVOID) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

TEST(Win32WindowTest, WindowThatCannotBeCreatedFailsWithoutOnCreated) {
  // Redirected only around CreateFrame and restored right after it, so the checks below and later
  // tests use the real function.
  RedirectImport(L"user32.dll", "CreateWindowExW", &FailingCreateWindow);
  RecordingWindow window;
  bool created = window.CreateFrame(L"t", {10, 10}, {800, 600});
  RestoreImport(L"user32.dll", "CreateWindowExW", &FailingCreateWindow);
  // On failure CreateFrame returns false, never calls OnCreated and keeps no handle.
  EXPECT_FALSE(created);
  EXPECT_EQ(window.created, 0);
  EXPECT_EQ(window.NativeHandle(), nullptr);
}

TEST(Win32WindowTest, FailedOnCreatedFailsCreateFrame) {
  RecordingWindow window;
  window.create_result = false;
  // A false result from OnCreated makes CreateFrame fail even though the native window was
  // created.
  EXPECT_FALSE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
}

TEST(Win32WindowTest, ContentFillsTheClientAreaAndTakesTheFocus) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
  HWND host = window.NativeHandle();
  // Made elsewhere, as the engine makes its view: attaching moves it here.
  HWND elsewhere = CreateWindowExW(0, L"STATIC", L"elsewhere", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  HWND content = MakeChild(elsewhere);
  ASSERT_EQ(GetParent(content), elsewhere);
  // AttachContent reparents the child into the host window.
  window.AttachContent(content);
  EXPECT_EQ(GetParent(content), host);

  auto expect_filled = [&]() {
    RECT client;
    GetClientRect(host, &client);
    RECT child;
    GetWindowRect(content, &child);
    // Converts the child's screen rectangle, as two points, into host client coordinates so it can
    // be compared with the client rectangle.
    MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&child), 2);
    EXPECT_EQ(child.left, 0);
    EXPECT_EQ(child.top, 0);
    EXPECT_EQ(child.right, client.right);
    EXPECT_EQ(child.bottom, client.bottom);
  };
  expect_filled();

  // Resizing the host must resize the content to the new client area.
  SetWindowPos(host, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  expect_filled();

  // Activation hands the focus to the content.
  ShowWindow(host, SW_SHOW);
  ShowWindow(elsewhere, SW_SHOW);
  SetFocus(elsewhere);
  ASSERT_EQ(GetFocus(), elsewhere);
  // Focus starts in another top-level window. Activating the host returns 0 and moves the focus
  // into the content.
  EXPECT_EQ(SendMessageW(host, WM_ACTIVATE, WA_ACTIVE, 0), 0);
  EXPECT_EQ(GetFocus(), content);
  DestroyWindow(elsewhere);
}

TEST(Win32WindowTest, DpiChangeTakesTheSuggestedRectangleWithoutActivating) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
  HWND host = window.NativeHandle();
  ShowWindow(host, SW_SHOWNA);
  // Another window in front, active: the change must neither raise nor activate.
  HWND front = CreateWindowExW(0, L"STATIC", L"front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                               300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(front);
  SetActiveWindow(front);
  // The rectangle the system would suggest for the new DPI, passed by pointer in lParam.
  RECT suggested = {100, 80, 1310, 990};
  EXPECT_EQ(
      SendMessageW(host, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)),
      0);
  RECT rect;
  GetWindowRect(host, &rect);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.top, 80);
  EXPECT_EQ(rect.right, 1310);
  EXPECT_EQ(rect.bottom, 990);
  EXPECT_EQ(GetActiveWindow(), front);
  // The front window is still above the host in Z order.
  bool front_above = false;
  // Walks up the Z order from the host. If the front window is found above it, the DPI change
  // neither raised the host nor reordered it.
  for (HWND above = GetWindow(host, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
    front_above = front_above || above == front;
  }
  EXPECT_TRUE(front_above);
  DestroyWindow(front);
}

TEST(Win32WindowTest, DirectDestroyFrameRunsOnDestroyedTwiceAndDestroysOnce) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
  HWND host = window.NativeHandle();
  window.destroyed_with_handle.clear();
  // DestroyFrame calls OnDestroyed itself and then again from WM_DESTROY. That gives {true,
  // false}, with only one WM_DESTROY.
  window.DestroyFrame();
  // First while the window still exists, then from its WM_DESTROY without it.
  EXPECT_EQ(window.destroyed_with_handle, (std::vector<bool>{true, false}));
  EXPECT_EQ(window.destroy_messages, 1);
  EXPECT_FALSE(IsWindow(host));
  EXPECT_EQ(window.NativeHandle(), nullptr);
  // A second call finds no window and sends no further WM_DESTROY.
  window.DestroyFrame();  // harmless with nothing left
  EXPECT_EQ(window.destroy_messages, 1);
}

TEST(Win32WindowTest, QuitIsPostedOnlyWhenAskedFor) {
  // Drains anything queued by earlier tests so only this test's WM_QUIT is counted.
  QuitPosted();
  {
    RecordingWindow window;
    ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
    // Destroying the window directly through user32 also clears the object's handle, and posts no
    // quit by default.
    DestroyWindow(window.NativeHandle());
    EXPECT_EQ(window.NativeHandle(), nullptr);
    EXPECT_FALSE(QuitPosted());
  }
  {
    RecordingWindow window;
    ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
    // Only after SetQuitOnDestroy(true) does destroying the window post WM_QUIT.
    window.SetQuitOnDestroy(true);
    DestroyWindow(window.NativeHandle());
    EXPECT_TRUE(QuitPosted());
  }
}

// Registration is shared across objects. It survives while any window object lives, is removed
// when the last one goes, and the next CreateFrame registers the class again.
TEST(Win32WindowTest, ClassLivesAsLongAsTheLastWindowObject) {
  {
    RecordingWindow first;
    ASSERT_TRUE(first.CreateFrame(L"t", {10, 10}, {800, 600}));
    {
      RecordingWindow second;
      ASSERT_TRUE(second.CreateFrame(L"t", {10, 10}, {800, 600}));
    }
    EXPECT_TRUE(ClassRegistered());
    EXPECT_TRUE(IsWindow(first.NativeHandle()));
  }
  EXPECT_FALSE(ClassRegistered());
  RecordingWindow again;
  ASSERT_TRUE(again.CreateFrame(L"t", {10, 10}, {800, 600}));
  EXPECT_TRUE(ClassRegistered());
}

TEST(Win32WindowTest, UnhandledMessagesGetDefaultProcessing) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateFrame(L"old", {10, 10}, {800, 600}));
  // The base does not handle WM_SETTEXT, so default processing must still set the title.
  SendMessageW(window.NativeHandle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"new"));
  wchar_t title[16];
  GetWindowTextW(window.NativeHandle(), title, 16);
  EXPECT_STREQ(title, L"new");
}

// What the window base asked of the compositor.
struct DwmCall {
  HWND window;
  DWORD attribute;
  BOOL value;
};
std::vector<DwmCall> dwm_calls;

// Records the attribute and, when the payload is BOOL-sized, its value, or -1 otherwise. It
// returns S_OK without reaching the compositor.
HRESULT WINAPI FakeSetWindowAttribute(HWND window, DWORD attribute, LPCVOID data, DWORD size) {
  BOOL value = size == sizeof(BOOL) ? *static_cast<const BOOL*>(data) : -1;
  dwm_calls.push_back({window, attribute, value});
  return S_OK;
}

constexpr wchar_t kPersonalize[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

class ThemeTest : public testing::Test {
 protected:
  // Redirected once for the whole suite, so every window created in these tests reports to the
  // fake.
  static void SetUpTestSuite() {
    RedirectImport(L"dwmapi.dll", "DwmSetWindowAttribute", &FakeSetWindowAttribute);
  }
  static void TearDownTestSuite() {
    RestoreImport(L"dwmapi.dll", "DwmSetWindowAttribute", &FakeSetWindowAttribute);
  }
  // The user's own value is put back after each test.
  void SetUp() override {
    dwm_calls.clear();
    DWORD size = sizeof(saved_);
    // Remembers whether the user had a value, so TearDown either writes it back or deletes the one
    // a test created.
    had_value_ = RegGetValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme",
                              RRF_RT_REG_DWORD, nullptr, &saved_, &size) == ERROR_SUCCESS;
  }
  void TearDown() override {
    if (had_value_) {
      SetLightTheme(saved_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    }
  }

  static void SetLightTheme(DWORD value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &value,
                    sizeof(value));
  }

  bool had_value_ = false;
  DWORD saved_ = 0;
};

TEST_F(ThemeTest, TitleBarFollowsTheAppTheme) {
  struct Case {
    const char* what;
    int light;  // -1: no value; -2: a string value
    int calls;
    BOOL dark;
  };
  const Case cases[] = {
      {"dark", 0, 1, TRUE},
      {"light", 1, 1, FALSE},
      {"any other number is light", 7, 1, FALSE},
      {"missing: left alone", -1, 0, FALSE},
      {"not a DWORD: left alone", -2, 0, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from no value, so a case that writes nothing really tests the missing
    // value.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    if (c.light >= 0) {
      SetLightTheme(static_cast<DWORD>(c.light));
    } else if (c.light == -2) {
      // A string value of "0" plus its terminator. It would mean dark if read as a number, so the
      // case proves the type is checked.
      RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_SZ, L"0",
                      2 * sizeof(wchar_t));
    }
    dwm_calls.clear();
    RecordingWindow window;
    ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
    // A missing or non-DWORD value leads to no compositor call, and any DWORD leads to exactly
    // one.
    ASSERT_EQ(static_cast<int>(dwm_calls.size()), c.calls);
    if (c.calls) {
      EXPECT_EQ(dwm_calls[0].window, window.NativeHandle());
      EXPECT_EQ(dwm_calls[0].attribute, 20u);
      // Only 0 means dark. Any other number, 7 included, counts as light.
      EXPECT_EQ(dwm_calls[0].value, c.dark);
    }
  }
}

TEST_F(ThemeTest, ColorizationChangeReadsTheThemeAfresh) {
  SetLightTheme(0);
  RecordingWindow window;
  ASSERT_TRUE(window.CreateFrame(L"t", {10, 10}, {800, 600}));
  SetLightTheme(1);
  // The theme was dark at creation. After switching to light, this message rereads the registry
  // and makes a second call with FALSE.
  EXPECT_EQ(SendMessageW(window.NativeHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
  ASSERT_EQ(dwm_calls.size(), 2u);
  EXPECT_EQ(dwm_calls[1].value, FALSE);
  // No other message applies it.
  SendMessageW(window.NativeHandle(), WM_SETTINGCHANGE, 0,
               reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  SendMessageW(window.NativeHandle(), WM_THEMECHANGED, 0, 0);
  // Neither the setting-change nor the theme-change message adds a compositor call.
  EXPECT_EQ(dwm_calls.size(), 2u);
}

// Runs tests/harness/boundary_probe with `arguments`: its exit code and
// what it wrote to standard error, or no code when it did not end.
struct ProbeEnd {
  std::optional<DWORD> exit_code;
  std::string stderr_text;
};
// The probe is found relative to the bundle's executable, in "..\bin" beside its directory. If it
// fails to start, the result has no code and "not started" as its error text.
ProbeEnd RunBoundaryProbe(const std::wstring& arguments) {
  const std::wstring bundle = orvell::BundleExecutable();
  orvell::HostOptions options;
  options.executable =
      bundle.substr(0, bundle.find_last_of(L'\\')) + L"\\..\\bin\\boundary_probe.exe";
  options.arguments = arguments;
  orvell::HostProcess probe(options);
  if (!probe.started()) {
    return ProbeEnd{std::nullopt, "not started"};
  }
  // WaitExit yields no value when the process did not end.
  std::optional<DWORD> exit_code = probe.WaitExit();
  return ProbeEnd{exit_code, probe.Stderr()};
}

// An exception that reaches the window procedure ends the process there, with
// a line that says so and the fail-fast status, instead of unwinding through
// user32 into whoever sent the message. A program whose caller reads its exit
// code (the setup helper) ends with the code it names for an escaped
// exception instead, never with one that means something else.
TEST(Win32WindowTest, AnExceptionAtABoundaryEndsTheProcessThere) {
  // With no arguments, the exception is thrown in the window procedure. That must end with the
  // fail-fast status and name std::bad_alloc on standard error.
  const ProbeEnd window = RunBoundaryProbe(L"");
  // STATUS_FAIL_FAST_EXCEPTION, Windows' status for a fail-fast.
  EXPECT_EQ(window.exit_code, std::optional<DWORD>(0xC0000602u)) << window.stderr_text;
  EXPECT_NE(window.stderr_text.find("std::bad_alloc"), std::string::npos) << window.stderr_text;

  // The "entry" argument takes the path whose caller reads the exit code. It must end with code 18
  // and still name the exception.
  const ProbeEnd entry = RunBoundaryProbe(L"entry");
  EXPECT_EQ(entry.exit_code, std::optional<DWORD>(18u)) << entry.stderr_text;
  EXPECT_NE(entry.stderr_text.find("std::bad_alloc"), std::string::npos) << entry.stderr_text;
}

// The -10 row shows truncation toward zero: -10 × 1.25 = -12.5 becomes -12, not -13. The 1 row
// shows 1 × 1.25 = 1.25 becomes 1.
TEST(ScaleToDpiTest, ScalesAndTruncatesTowardZero) {
  struct Case {
    int value;
    int dpi;
    int expected;
  };
  // The origin and size of the window made at each DPI, and two more.
  std::vector<Case> cases = {{-10, 120, -12}, {1, 120, 1}};
  for (const orvell::DpiCase& d : orvell::kDpiCases) {
    const int dpi = static_cast<int>(d.dpi);
    cases.push_back({10, dpi, static_cast<int>(d.outer.left)});
    cases.push_back({1280, dpi, static_cast<int>(d.outer.right - d.outer.left)});
    cases.push_back({720, dpi, static_cast<int>(d.outer.bottom - d.outer.top)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " at " << c.dpi);
    // The scale is the DPI over 96, so 120 gives 1.25 and 144 gives 1.5.
    EXPECT_EQ(Win32Window::ScaleToDpi(c.value, c.dpi / 96.0), c.expected);
  }
}

}  // namespace
