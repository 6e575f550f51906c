#pragma once

#include <windows.h>

#include <cstdint>

// What other programs rely on when they talk to a running host: the setup
// helper, the command-line driver, the benchmarks and the tests. Changing a
// value here changes what they all speak.

// The host's program file, in the bundle and in an installation.
constexpr wchar_t kHostProgramFile[] = L"orvell.exe";

// The settings: the folder under the user's roaming application data
// (%APPDATA%) and the file in it, one per user and so one host per user.
constexpr wchar_t kSettingsFolderName[] = L"OrvellList";
constexpr wchar_t kSettingsFileName[] = L"window.ini";

// The class of the host's top-level window.
constexpr wchar_t kHostWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// Identifier of the tray icon within the window.
constexpr UINT kTrayIconId = 1;
// What the shell sends to the window for events on the tray icon.
constexpr UINT kTrayCallbackMessage = WM_APP + 1;

// Command identifiers of the tray menu's entries ("显示主界面" and "退出"), also
// sent as WM_COMMAND by a second start and by the setup program.
constexpr UINT kMenuShowMainWindow = 1001;
constexpr UINT kMenuExit = 1002;
// The tray menu's "重新启动并更新到 X.Y.Z", there while an update is ready.
constexpr UINT kMenuInstallUpdate = 1003;

// The switch that starts the host hidden in the tray (start at sign-in).
constexpr wchar_t kBackgroundSwitch[] = L"--background";
// Ends the host's own switches: no argument after it is read as one (a link
// is started as `orvell.exe -- "<link>"`). The application receives it too.
constexpr wchar_t kEndOfSwitches[] = L"--";

// A second start hands its arguments and working folder to the running host
// as one WM_COPYDATA sent to the published window, with this dwData.
constexpr ULONG_PTR kSecondStartData = 0x4F525653;
// The host's answers: it took the start, or it refused it (it is ending, or
// the payload is malformed). A window that does not know the hand-over (an
// older host) answers 0, as Windows does for a WM_COPYDATA nobody handles:
// such a host is sent kMenuShowMainWindow instead, and the start's arguments
// do not reach it.
constexpr LRESULT kSecondStartTaken = 1;
constexpr LRESULT kSecondStartRefused = 2;
// The payload, little-endian, without padding or terminating zeros:
//   uint32  number of arguments
//   uint32  size in bytes of the working folder
//   the working folder, UTF-8
//   for each argument: uint32 size in bytes, then the argument, UTF-8
// Text holds no zero byte. At most kSecondStartMaxArguments arguments, and
// at most kSecondStartMaxTextBytes bytes of arguments and of the folder each
// (a command line and a path of 32767 UTF-16 units, 3 bytes each at most).
constexpr uint32_t kSecondStartMaxArguments = 32767;
constexpr uint32_t kSecondStartMaxTextBytes = 3 * 32767;

// The application user model ID of Orvell: the process's, the Start-menu
// shortcut's, and the key under which its notifications are registered.
constexpr wchar_t kAppUserModelId[] = L"Orvell.OrvellList";
// The image of the application icon in the bundle, named by that
// registration.
constexpr wchar_t kIconImageFile[] = L"orvell.ico";

// Links "orvell://..." open in Orvell: the URL scheme registered for the user.
constexpr wchar_t kLinkScheme[] = L"orvell";

// Start at sign-in: the per-user Run value named for the product, holding
// the quoted program path and kBackgroundSwitch, and the entry of the same
// name in which Windows' own list of startup apps keeps the user's choice
// (12 bytes: first byte odd when switched off there, then a FILETIME).
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kRunValueName[] = L"Orvell";

// Exit codes of the host.
enum HostExitCode : int {
  kExitOk = 0,
  // The window could not be created (no engine, no view).
  kExitNoWindow = 1,
  // Another host of the same settings file runs but does not answer.
  kExitHostNotResponding = 2,
  // Another host of the same settings file runs at another access level
  // (started as administrator) or as another user, and cannot be reached.
  kExitHostUnreachable = 3,
};
