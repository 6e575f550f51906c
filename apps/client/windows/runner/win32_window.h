#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// A point in logical pixels: one logical pixel is one physical pixel at 96 DPI.
struct LogicalPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// A size in logical pixels.
struct LogicalSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The class of the host's top-level window: registers the window class,
// creates a DPI-scaled overlapping window, routes its messages to
// HandleMessage, keeps one child content window filling the client area, and
// follows DPI and theme changes.
class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the hidden top-level window, scaled for the DPI of the monitor
  // nearest to `origin`. False when the window cannot be created, otherwise
  // the result of OnCreated.
  bool CreateFrame(const std::wstring& title, const LogicalPoint& origin, const LogicalSize& size);

  // Shows the window in its normal show state; true when it was visible before.
  bool ShowFrame();

  // Runs OnDestroyed and destroys the native window, if there is one.
  void DestroyFrame();

  // Makes `content` the child that fills the client area and holds the focus.
  void AttachContent(HWND content);

  // The native window; null when there is none.
  HWND NativeHandle() const { return window_handle; }

  // When true, destroying the native window posts the quit message.
  void SetQuitOnDestroy(bool enabled);

  // The client rectangle of the native window; all zero without one.
  RECT ClientRect() const;

 protected:
  // Handles the window's messages; overrides pass on what they do not handle.
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Builds the window's content once the native window exists.
  virtual bool OnCreated();

  // Releases what OnCreated built; must be harmless when called again.
  virtual void OnDestroyed();

 private:
  friend class WindowClassRegistry;

  static LRESULT CALLBACK WindowProcedure(HWND window,
                                          UINT message,
                                          WPARAM wparam,
                                          LPARAM lparam) noexcept;

  // The object stored in a window's user data, or null.
  static Win32Window* FromHandle(HWND window);

  // Makes the title bar follow the user's light or dark app theme.
  static void ApplySystemTheme(HWND window);

  static void EnableNonClientScaling(HWND window);

 public:
  // Scales a logical coordinate by a DPI scale factor, truncating toward zero.
  static int ScaleToDpi(int value, double scale_factor);

 private:
  bool quit_on_destroy = false;
  HWND window_handle = nullptr;
  HWND child_content = nullptr;
};
