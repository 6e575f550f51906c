// The host's start-up as a timeline. This program runs the host's own
// start-up function with the host's own modules, and notes when each phase
// ends: the phases are seen through this
// program's imports, so the host code runs unchanged. Times are milliseconds
// from the moment the parent asked for the process (QueryPerformanceCounter,
// the same clock in every process; the parent passes its reading as the only
// argument). Prints one line per phase, "<ms> <phase>", and ends once the
// remembered geometry has been applied (tools/bench stores one first).

#include <flutter/dart_project.h>
#include <flutter_windows.h>
#include <objbase.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host_main.h"
#include "import_table.h"

namespace {

double Now() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The phases in the order they happen, each with when it ended.
const char* const kPhases[] = {
    "process start",  // the loader: to the first line of the entry function
    "second-start check",
    "COM apartment",
    "window created",    // CreateWindowExW returned
    "engine and view",   // the view controller, and with it the engine
    "plugins",           // registered; the view is attached next
    "icon",              // the shell took the tray icon
    "channel",           // the window channel's handler installed
    "first frame",       // the engine's next-frame callback
    "visible",           // shown by that callback
    "geometry applied",  // the remembered placement set
};
std::map<std::string, double> ends;

void Mark(const char* phase) {
  ends.emplace(phase, Now());
}

template <typename Function>
Function* Redirect(const wchar_t* module, const char* name, Function* replacement) {
  Function* original = ExportOf<Function>(module, name);
  if (!ReplaceImport(reinterpret_cast<void*>(original), reinterpret_cast<void*>(replacement))) {
    std::fprintf(stderr, "startup_timeline: no import of %s\n", name);
    std::exit(2);
  }
  return original;
}

decltype(&CreateWindowExW) real_create_window;
HWND WINAPI CreateWindowSeen(DWORD ex_style,
                             LPCWSTR class_name,
                             LPCWSTR title,
                             DWORD style,
                             int x,
                             int y,
                             int width,
                             int height,
                             HWND parent,
                             HMENU menu,
                             HINSTANCE instance,
                             LPVOID parameter) {
  HWND window = real_create_window(ex_style, class_name, title, style, x, y, width, height, parent,
                                   menu, instance, parameter);
  Mark("window created");
  return window;
}

decltype(&FlutterDesktopViewControllerCreate) real_create_controller;
FlutterDesktopViewControllerRef CreateControllerSeen(int width,
                                                     int height,
                                                     FlutterDesktopEngineRef engine) {
  FlutterDesktopViewControllerRef controller = real_create_controller(width, height, engine);
  Mark("engine and view");
  return controller;
}

decltype(&SetParent) real_set_parent;
HWND WINAPI SetParentSeen(HWND child, HWND parent) {
  Mark("plugins");
  return real_set_parent(child, parent);
}

decltype(&Shell_NotifyIconW) real_notify_icon;
BOOL WINAPI NotifyIconSeen(DWORD message, PNOTIFYICONDATAW record) {
  BOOL result = real_notify_icon(message, record);
  if (message == NIM_ADD) {
    Mark("icon");
  }
  return result;
}

decltype(&FlutterDesktopMessengerSetCallback) real_set_callback;
void SetCallbackSeen(FlutterDesktopMessengerRef messenger,
                     const char* channel,
                     FlutterDesktopMessageCallback callback,
                     void* user_data) {
  real_set_callback(messenger, channel, callback, user_data);
  if (std::strcmp(channel, "orvell/window") == 0 && callback != nullptr) {
    Mark("channel");
  }
}

FlutterDesktopVoidCallback host_next_frame;
decltype(&FlutterDesktopEngineSetNextFrameCallback) real_set_next_frame;
void NextFrameSeen(void* user_data) {
  Mark("first frame");
  host_next_frame(user_data);
}
void SetNextFrameSeen(FlutterDesktopEngineRef engine,
                      FlutterDesktopVoidCallback callback,
                      void* user_data) {
  host_next_frame = callback;
  real_set_next_frame(engine, NextFrameSeen, user_data);
}

decltype(&ShowWindow) real_show_window;
BOOL WINAPI ShowWindowSeen(HWND window, int command) {
  BOOL result = real_show_window(window, command);
  if (command == SW_SHOWNORMAL) {
    Mark("visible");
  }
  return result;
}

// The second-start check ends where the COM apartment begins.
decltype(&CoInitializeEx) real_co_initialize;
HRESULT WINAPI CoInitializeSeen(void* reserved, DWORD flags) {
  Mark("second-start check");
  HRESULT result = real_co_initialize(reserved, flags);
  Mark("COM apartment");
  return result;
}

decltype(&SetWindowPlacement) real_set_placement;
BOOL WINAPI SetPlacementSeen(HWND window, const WINDOWPLACEMENT* placement) {
  BOOL result = real_set_placement(window, placement);
  Mark("geometry applied");
  PostQuitMessage(0);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Mark("process start");
  const double asked = argc > 1 ? _wtof(argv[1]) : ends["process start"];
  real_create_window = Redirect(L"user32.dll", "CreateWindowExW", &CreateWindowSeen);
  real_create_controller =
      Redirect(L"flutter_windows.dll", "FlutterDesktopViewControllerCreate", &CreateControllerSeen);
  real_set_parent = Redirect(L"user32.dll", "SetParent", &SetParentSeen);
  real_notify_icon = Redirect(L"shell32.dll", "Shell_NotifyIconW", &NotifyIconSeen);
  real_set_callback =
      Redirect(L"flutter_windows.dll", "FlutterDesktopMessengerSetCallback", &SetCallbackSeen);
  real_set_next_frame = Redirect(L"flutter_windows.dll", "FlutterDesktopEngineSetNextFrameCallback",
                                 &SetNextFrameSeen);
  real_show_window = Redirect(L"user32.dll", "ShowWindow", &ShowWindowSeen);
  real_set_placement = Redirect(L"user32.dll", "SetWindowPlacement", &SetPlacementSeen);
  real_co_initialize = Redirect(L"ole32.dll", "CoInitializeEx", &CoInitializeSeen);

  // The host's own run, unchanged; it ends when SetPlacementSeen posts the
  // quit message.
  if (RunHost() != 0) {
    return 1;
  }

  for (const char* phase : kPhases) {
    auto end = ends.find(phase);
    if (end == ends.end()) {
      std::printf("missing %s\n", phase);
      return 1;
    }
    std::printf("%.3f %s\n", end->second - asked, phase);
  }
  return 0;
}
