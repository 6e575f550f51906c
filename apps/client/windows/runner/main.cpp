#include <flutter/dart_project.h>
#include <objbase.h>
#include <windows.h>

#include "flutter_window.h"
#include "host_instance.h"
#include "utils.h"

int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t*, _In_ int) {
  // Output goes to the console of the parent process when there is one, and
  // to a console of its own only when run under a debugger.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
    OpenConsoleWindow();
  }

  // One host per settings file: a second start brings the running host's
  // window back and ends, before anything that costs time.
  HostInstance instance(FlutterWindow::SettingsFileLocation());
  if (!instance.Claim()) {
    return EXIT_SUCCESS;
  }

  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  flutter::DartProject project(L"data");

  std::vector<std::string> command_line_arguments = CommandLineArguments();

  // Before the window is constructed: it keeps a copy of the project.
  project.set_dart_entrypoint_arguments(std::move(command_line_arguments));

  FlutterWindow window(project);
  LogicalPoint origin{10, 10};
  LogicalSize size{1280, 720};
  if (!window.CreateFrame(L"Orvell \u6E05\u5355", origin, size)) {
    return EXIT_FAILURE;
  }
  window.SetQuitOnDestroy(true);
  instance.Publish(window.NativeHandle());

  ::MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }

  ::CoUninitialize();
  return EXIT_SUCCESS;
}
