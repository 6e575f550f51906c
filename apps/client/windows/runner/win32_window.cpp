/*
 * Base top-level window for the host. CreateFrame registers the shared window class on first use,
 * creates a window sized for the DPI of the monitor nearest the requested point, and ties the new
 * window to this object through GWLP_USERDATA during WM_NCCREATE. WindowProcedure then passes the
 * window's messages to that object's HandleMessage, which fits and focuses the attached content
 * and follows DPI and theme changes. OnCreated and OnDestroyed are hooks, empty here. A count of
 * live objects decides when the class is unregistered.
 */
#include "win32_window.h"

#include <dwmapi.h>
#include <flutter_windows.h>

#include "boundary.h"
#include "host_contract.h"
#include "native_handles.h"
#include "resource.h"

namespace {

constexpr const wchar_t kThemeKeyPath[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t kThemeValueName[] = L"AppsUseLightTheme";

// Not in every SDK's headers under this name.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

// Objects alive, native window or not; the last one unregisters the class.
int live_window_count = 0;

using EnableNonClientDpiScalingFunction = BOOL __stdcall(HWND hwnd);

}  // namespace

// Registers the top-level window class on first use and unregisters it when
// the last Win32Window goes.
class WindowClassRegistry {
 public:
  static WindowClassRegistry& Instance();

  WindowClassRegistry(const WindowClassRegistry&) = delete;
  WindowClassRegistry& operator=(const WindowClassRegistry&) = delete;

  // The class name, after registering the class if it is not registered.
  const wchar_t* ClassName();

  // Clears the flag as well, so the next ClassName registers the class again.
  void Unregister();

 private:
  WindowClassRegistry() = default;

  bool class_registered = false;
};

// static
WindowClassRegistry& WindowClassRegistry::Instance() {
  // Never destroyed: the class may be unregistered by the last window's
  // destructor during static teardown.
  static WindowClassRegistry* instance = new WindowClassRegistry();
  return *instance;
}

const wchar_t* WindowClassRegistry::ClassName() {
  if (!class_registered) {
    WNDCLASSW window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = Win32Window::WindowProcedure;
    window_class.cbClsExtra = 0;
    window_class.cbWndExtra = 0;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hIcon = ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // With no background brush the system does not erase the client area; the attached content,
    // sized to fill it, does the painting.
    window_class.hbrBackground = nullptr;
    window_class.lpszMenuName = nullptr;
    window_class.lpszClassName = kHostWindowClass;
    ::RegisterClassW(&window_class);
    class_registered = true;
  }
  return kHostWindowClass;
}

void WindowClassRegistry::Unregister() {
  ::UnregisterClassW(kHostWindowClass, nullptr);
  class_registered = false;
}

Win32Window::Win32Window() {
  ++live_window_count;
}

// The count drops before DestroyFrame, so the last object's destructor sees zero and unregisters
// the class.
Win32Window::~Win32Window() {
  --live_window_count;
  DestroyFrame();
}

bool Win32Window::CreateFrame(const std::wstring& title,
                              const LogicalPoint& origin,
                              const LogicalSize& size) {
  // At most one window per object. The count still includes this object, so the class is not
  // unregistered here.
  DestroyFrame();

  const wchar_t* window_class = WindowClassRegistry::Instance().ClassName();

  // Origin and size are logical units. At 144 DPI the scale is 1.5, so a 1280×720 size becomes
  // 1920×1080 pixels.
  const POINT target_point = {static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = ::MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  UINT dpi = FlutterDesktopGetDpiForMonitor(monitor);
  double scale_factor = dpi / 96.0;

  HWND window = ::CreateWindowExW(
      0, window_class, title.c_str(), WS_OVERLAPPEDWINDOW, ScaleToDpi(origin.x, scale_factor),
      ScaleToDpi(origin.y, scale_factor), ScaleToDpi(size.width, scale_factor),
      ScaleToDpi(size.height, scale_factor), nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  if (!window) {
    return false;
  }

  ApplySystemTheme(window);

  // A false from the hook makes CreateFrame fail even though the window exists.
  return OnCreated();
}

bool Win32Window::ShowFrame() {
  // ShowWindow's result reports whether the window was visible before the call.
  return ::ShowWindow(window_handle, SW_SHOWNORMAL) != 0;
}

// static
LRESULT CALLBACK Win32Window::WindowProcedure(HWND window,
                                              UINT message,
                                              WPARAM wparam,
                                              LPARAM lparam) noexcept {
  return CallAtBoundary([&]() -> LRESULT {
    if (message == WM_NCCREATE) {
      // A window of this class made by anyone but CreateFrame has no object.
      auto* create_struct = reinterpret_cast<CREATESTRUCTW*>(lparam);
      if (auto* that = static_cast<Win32Window*>(create_struct->lpCreateParams)) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
        // Non-client DPI scaling has to be enabled while WM_NCCREATE is handled.
        EnableNonClientScaling(window);
        // Set here, before CreateWindowExW returns, so that messages sent during creation can
        // already use ClientRect.
        that->window_handle = window;
      }
    } else if (Win32Window* that = FromHandle(window)) {
      const LRESULT result = that->HandleMessage(window, message, wparam, lparam);
      if (message == WM_NCDESTROY) {
        // The window's last message: nothing finds the object through the
        // window afterwards, whether or not the object outlives it.
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      }
      return result;
    }
    // WM_NCCREATE also falls through to here, letting the default handling finish the creation.
    return ::DefWindowProcW(window, message, wparam, lparam);
  });
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // Cleared first so DestroyFrame runs OnDestroyed without calling DestroyWindow on the window
      // already being destroyed.
      window_handle = nullptr;
      DestroyFrame();
      if (quit_on_destroy) {
        ::PostQuitMessage(0);
      }
      return 0;

    case WM_DPICHANGED: {
      // lparam carries the rectangle the system suggests for the new DPI; adopting it keeps the
      // window's logical size.
      auto* suggested = reinterpret_cast<RECT*>(lparam);
      LONG width = suggested->right - suggested->left;
      LONG height = suggested->bottom - suggested->top;
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_SIZE: {
      // The content always fills the whole client area.
      RECT rect = ClientRect();
      if (child_content != nullptr) {
        ::MoveWindow(child_content, rect.left, rect.top, rect.right - rect.left,
                     rect.bottom - rect.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      // Focus goes to the content on every activation change, so keystrokes reach the content
      // rather than the frame.
      if (child_content != nullptr) {
        ::SetFocus(child_content);
      }
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(window);
      return 0;
  }

  return ::DefWindowProcW(window_handle, message, wparam, lparam);
}

bool Win32Window::OnCreated() {
  return true;
}

void Win32Window::OnDestroyed() {}

void Win32Window::DestroyFrame() {
  // Runs from CreateFrame, from WM_DESTROY and from the destructor, so OnDestroyed may run when
  // there is no window.
  OnDestroyed();

  if (window_handle) {
    ::DestroyWindow(window_handle);
    window_handle = nullptr;
  }
  // Zero is reached only in the last object's destructor.
  if (live_window_count == 0) {
    WindowClassRegistry::Instance().Unregister();
  }
}

// Call only after CreateFrame: the frame's handle becomes the content's parent.
void Win32Window::AttachContent(HWND content) {
  child_content = content;
  ::SetParent(content, window_handle);
  RECT frame = ClientRect();
  ::MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               TRUE);
  ::SetFocus(child_content);
}

void Win32Window::SetQuitOnDestroy(bool enabled) {
  quit_on_destroy = enabled;
}

RECT Win32Window::ClientRect() const {
  // Zero-initialised, so a missing window gives an empty rectangle.
  RECT frame{};
  ::GetClientRect(window_handle, &frame);
  return frame;
}

// static
Win32Window* Win32Window::FromHandle(HWND window) {
  // Gives null for windows with no object, including before WM_NCCREATE and after WM_NCDESTROY.
  return reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// static
void Win32Window::ApplySystemTheme(HWND window) {
  DWORD light_mode;
  DWORD light_mode_size = sizeof(light_mode);
  LSTATUS result = ::RegGetValueW(HKEY_CURRENT_USER, kThemeKeyPath, kThemeValueName,
                                  RRF_RT_REG_DWORD, nullptr, &light_mode, &light_mode_size);
  // A missing value leaves the title bar as the system draws it.
  if (result == ERROR_SUCCESS) {
    // A light-theme value of 0 turns the dark title bar on; 1 turns it off.
    BOOL enable_dark_mode = light_mode == 0;
    ::DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &enable_dark_mode,
                            sizeof(enable_dark_mode));
  }
}

// static
void Win32Window::EnableNonClientScaling(HWND window) {
  // The function is looked up at run time, and a User32 without it is simply skipped.
  UniqueLibrary user32_module(::LoadLibraryA("User32.dll"));
  if (!user32_module) {
    return;
  }
  auto enable_non_client_dpi_scaling = reinterpret_cast<EnableNonClientDpiScalingFunction*>(
      reinterpret_cast<void*>(::GetProcAddress(user32_module.get(), "EnableNonClientDpiScaling")));
  if (enable_non_client_dpi_scaling != nullptr) {
    enable_non_client_dpi_scaling(window);
  }
}

// static
int Win32Window::ScaleToDpi(int value, double scale_factor) {
  // Truncates toward zero: 101 × 1.25 = 126.25 gives 126.
  return static_cast<int>(value * scale_factor);
}
