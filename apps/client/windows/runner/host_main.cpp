#include "host_main.h"

#include <flutter/dart_project.h>
#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include <iostream>

#include "console_and_arguments.h"
#include "flutter_window.h"
#include "host_contract.h"
#include "host_instance.h"
#include "native_handles.h"
#include "second_start.h"
#include "settings_location.h"
#include "text.h"

namespace {

constexpr const wchar_t kTitle[] = L"Orvell \u6E05\u5355";
// "Orvell 清单正在运行，但没有响应。请稍后再试；如果仍然如此，请在任务管理器中结束 orvell.exe。"
constexpr const wchar_t kNotRespondingText[] =
    L"Orvell \u6E05\u5355\u6B63\u5728\u8FD0\u884C\uFF0C\u4F46\u6CA1\u6709\u54CD\u5E94\u3002"
    L"\u8BF7\u7A0D\u540E\u518D\u8BD5\uFF1B\u5982\u679C\u4ECD\u7136\u5982\u6B64\uFF0C"
    L"\u8BF7\u5728\u4EFB\u52A1\u7BA1\u7406\u5668\u4E2D\u7ED3\u675F orvell.exe\u3002";
// "Orvell 清单已以管理员身份运行，无法从这里打开。请使用它的托盘图标，或将其退出后再启动。"
constexpr const wchar_t kUnreachableText[] =
    L"Orvell \u6E05\u5355\u5DF2\u4EE5\u7BA1\u7406\u5458\u8EAB\u4EFD\u8FD0\u884C\uFF0C"
    L"\u65E0\u6CD5\u4ECE\u8FD9\u91CC\u6253\u5F00\u3002\u8BF7\u4F7F\u7528\u5B83\u7684"
    L"\u6258\u76D8\u56FE\u6807\uFF0C\u6216\u5C06\u5176\u9000\u51FA\u540E\u518D\u542F\u52A8"
    L"\u3002";

// Says why this start ends without a host, unless it was started in the
// background (at sign-in), where a box would wait for nobody.
int ExplainFailedStart(const wchar_t* text, int exit_code, bool background) {
  if (!background) {
    ::MessageBoxW(nullptr, text, kTitle, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
  }
  return exit_code;
}

// This process's working folder, a full path as UTF-8; empty when it cannot
// be read.
std::string WorkingDirectory() {
  DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) {
    return std::string();
  }
  std::wstring folder(size, L'\0');
  DWORD length = ::GetCurrentDirectoryW(size, folder.data());
  if (length == 0 || length >= size) {
    return std::string();
  }
  folder.resize(length);
  return Utf8FromWide(folder);
}

}  // namespace

int RunHost() {
  // Output goes to the console of the parent process when there is one, and
  // to a console of its own only when run under a debugger.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
    OpenConsoleWindow();
  }

  // Before any window, a message box included: Windows groups the windows
  // and the notifications of Orvell under this ID.
  ::SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);

  std::vector<std::string> command_line_arguments = CommandLineArguments();
  // The application sees this switch too, so it knows how it was started.
  const bool background = HasBackgroundSwitch(command_line_arguments);

  // One host per settings file: a second start hands its arguments and
  // working folder to the running host and ends, before anything that
  // costs time.
  HostInstance instance(SettingsFilePath());
  switch (
      instance.Claim(EncodeSecondStart({command_line_arguments, WorkingDirectory()}), background)) {
    case HostInstance::Outcome::kHost:
      break;
    case HostInstance::Outcome::kHandedOver:
      return kExitOk;
    case HostInstance::Outcome::kOlderHost:
      if (!command_line_arguments.empty()) {
        std::cerr << "orvell: the running Orvell is an older version that does not take a "
                     "start's arguments; this start's arguments did not reach it."
                  << std::endl;
      }
      return kExitOk;
    case HostInstance::Outcome::kNotResponding:
      return ExplainFailedStart(kNotRespondingText, kExitHostNotResponding, background);
    case HostInstance::Outcome::kUnreachable:
      return ExplainFailedStart(kUnreachableText, kExitHostUnreachable, background);
  }

  const ComApartment apartment(COINIT_APARTMENTTHREADED);

  flutter::DartProject project(L"data");

  // Before the window is constructed: it keeps a copy of the project.
  project.set_dart_entrypoint_arguments(std::move(command_line_arguments));

  FlutterWindow window(project);
  window.SetStartHidden(background);
  window.SetClosingHandler([&instance]() { instance.GiveUpRecord(); });
  LogicalPoint origin{10, 10};
  LogicalSize size{1280, 720};
  if (!window.CreateFrame(kTitle, origin, size)) {
    return kExitNoWindow;
  }
  window.SetQuitOnDestroy(true);
  instance.Publish(window.NativeHandle());

  ::MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  window.InstallUpdateAtExit();

  return kExitOk;
}
