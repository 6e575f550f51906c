// What the setup program asks of the system while it installs, upgrades or
// removes the program; the setup program carries it and runs it from its
// temporary folder. A windowless program that answers with its exit code
// (setup_contract.h). Lists of files travel in files, never on the command
// line: one path relative to the install folder per line, UTF-8, "\" between
// the parts. The commands, their arguments and what they answer are the
// table below; a command line that names none of them is answered with
// kHelperUsage and the usage on standard error.

#include <windows.h>

#include <algorithm>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "boundary.h"
#include "files.h"
#include "helper_files.h"
#include "helper_finish.h"
#include "helper_hosts.h"
#include "host_contract.h"
#include "install_rules.h"
#include "install_swap.h"
#include "launch_at_startup.h"
#include "native_handles.h"
#include "registrations.h"
#include "setup_contract.h"
#include "text.h"

namespace {

using Arguments = std::vector<std::wstring>;

// Reads decimal digits from the start of the text: "5000" gives 5000, "12x" gives 12, and text
// with no leading number gives 0.
DWORD Number(const std::wstring& text) {
  return static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 10));
}

// Run hands over exactly the three arguments after the name: FOLDER, TIMEOUT_MS (read by Number)
// and STATE_FILE.
int EndCommand(const Arguments& args) {
  return EndHosts(args[0], Number(args[1]), args[2]);
}

int StartCommand(const Arguments& args) {
  return StartAgain(args[0], args[1]);
}

int LaunchCommand(const Arguments& args) {
  return StartProgram(args[0], L"");
}

int ElevatedCommand(const Arguments&) {
  return Elevated() ? kHelperElevated : kHelperDone;
}

// The installation's own files, which no list names.
std::vector<std::wstring> OwnFiles() {
  // The uninstaller comes before the record; SwapInstallation moves the own files in this order,
  // each out and back in, after every other file.
  return {kUninstallerFile, kInstallRecordFile};
}

// The own files go first, so they are checked even though no list names them; args[0] is FOLDER,
// args[1] OUT_FILE, and every argument from index 2 is a list file, appended in order without
// removing repeats.
int CheckCommand(const Arguments& args) {
  std::vector<std::wstring> paths = OwnFiles();
  for (size_t i = 2; i < args.size(); ++i) {
    const std::vector<std::wstring> listed = ReadList(args[i]);
    paths.insert(paths.end(), listed.begin(), listed.end());
  }
  return Check(args[0], args[1], paths);
}

// The helper's code for a swap's outcome, with its path written to
// `out_file`.
int SwapResult(const SwapOutcome& outcome, const std::wstring& out_file) {
  // kDone writes nothing to the out file; every other outcome writes its failed_at path there, and
  // kLeftPartWay falls through the switch to the shared kHelperPartly return.
  switch (outcome.result) {
    case SwapOutcome::Result::kDone:
      return kHelperDone;
    case SwapOutcome::Result::kRolledBack:
      WriteText(out_file, outcome.failed_at);
      // RolledBackResult turns the system error into 11, or into one of 14 to 17 when the cause is
      // one of those the contract names.
      return RolledBackResult(outcome.error);
    case SwapOutcome::Result::kDoneWithLeftovers:
      WriteText(out_file, outcome.failed_at);
      return kHelperLeftBehind;
    case SwapOutcome::Result::kLeftPartWay:
      break;
  }
  WriteText(out_file, outcome.failed_at);
  return kHelperPartly;
}

int SwapCommand(const Arguments& args) {
  // RECORD_LIST is args[2] and NEW_LIST args[3]; the staging and backup folders are not arguments
  // but are derived from FOLDER, so `swap` and `recover` agree on them.
  const std::vector<std::wstring> old_files = ReadList(args[2]);
  const std::vector<std::wstring> new_files = ReadList(args[3]);
  return SwapResult(SwapInstallation(args[0], StagingFolderOf(args[0]), BackupFolderOf(args[0]),
                                     old_files, new_files, OwnFiles()),
                    args[1]);
}

int RecoverCommand(const Arguments& args) {
  // Without a journal, or with one whose swap was finished, RecoverSwap reports kDone once its
  // cleanup succeeds, so the answer is 0.
  return SwapResult(RecoverSwap(args[0]), args[1]);
}

// ReadList drops lines that would not name a file inside the folder, so they never count; the
// length is in UTF-16 code units, so a\b.txt gives 7.
int LongestCommand(const Arguments& args) {
  size_t longest = 0;
  for (const std::wstring& path : ReadList(args[0])) {
    longest = std::max(longest, path.size());
  }
  return static_cast<int>(longest);
}

int RemoveCommand(const Arguments& args) {
  const std::vector<std::wstring> paths = ReadList(args[2]);
  // Unlike `check`, only the listed paths are checked, not the own files; when Check answers
  // anything but 0, that code is returned with nothing deleted.
  const int checked = Check(args[0], args[1], paths);
  return checked == kHelperDone ? Delete(args[0], args[1], paths) : checked;
}

int FinishCommand(const Arguments& args) {
  // The helper's own deletion is requested whatever Finish answered.
  const int finished = Finish(Number(args[0]), args[1]);
  DeleteSelfOnceEnded();
  return finished;
}

int ForgetCommand(const Arguments& args) {
  const int forgotten = Forget(Number(args[0]), args[1]);
  DeleteSelfOnceEnded();
  return forgotten;
}

int CompareCommand(const Arguments& args) {
  // The installed version comes first and the offered one second; a version that cannot be read
  // makes IsOlderVersion false, hence 0.
  return IsOlderVersion(args[0], args[1]) ? kHelperOlder : kHelperDone;
}

int StartupCommand(const Arguments& args) {
  const std::wstring program = JoinPath(args[0], kHostProgramFile);
  const std::wstring& action = args[1];
  const bool starts_it = RunValueStarts(program);
  if (action == L"current") {
    return starts_it ? kHelperDone : kHelperNotOn;
  }
  if (action == L"on") {
    // Already on: the user's mark in Windows' list stays as it is.
    const bool written = starts_it ? WriteRunValue(program) : EnableLaunchAtStartup(program);
    return written ? kHelperDone : kHelperWriteFailed;
  }
  if (action == L"off") {
    // When the value does not start this program there is nothing to switch off, so the answer is
    // 0 without any write.
    return !starts_it || DisableLaunchAtStartup() ? kHelperDone : kHelperWriteFailed;
  }
  // An action other than current, on or off passes Run's argument count but is answered here with
  // kHelperUsage.
  return kHelperUsage;
}

int RegisterCommand(const Arguments& args) {
  return RegisterWithShell(args[0]) ? kHelperDone : kHelperWriteFailed;
}

int UnregisterCommand(const Arguments& args) {
  return UnregisterFromShell(args[0]) ? kHelperDone : kHelperWriteFailed;
}

int ShortcutCommand(const Arguments& args) {
  return SetShortcutAppId(args[0]) ? kHelperDone : kHelperWriteFailed;
}

// One row of the command table: how Run recognises a command line and what it runs.
struct Command {
  const wchar_t* name;
  // The number of arguments after the name; `more` allows further ones.
  size_t arguments;
  bool more;
  // Receives only the arguments after the command name.
  int (*run)(const Arguments& args);
  const char* usage;
};

// Run tries the rows in this order and takes the first whose name and argument count match; Usage
// prints them in the same order.
const Command kCommands[] = {
    {L"end", 3, false, EndCommand,
     "end FOLDER TIMEOUT_MS STATE_FILE\n"
     "  Asks every running host started from FOLDER\\orvell.exe (whatever settings file it\n"
     "  uses) to end as the tray's \"exit\" does, and waits until every one is gone. Writes\n"
     "  STATE_FILE: \"shown\" or \"hidden\" for each host that ended, as its window was when it\n"
     "  was asked. 0 when none is left; after TIMEOUT_MS, why one is left: 2 its window does\n"
     "  not respond, 5 it runs in another session, 6 it has no window or does not end."},
    {L"start", 2, false, StartCommand,
     "start FOLDER STATE_FILE\n"
     "  Starts FOLDER\\orvell.exe again for the hosts that `end` ended: shown when one of them\n"
     "  was, otherwise in the background; through the desktop's shell where one runs. 0, or 7\n"
     "  when it cannot be started. Nothing to do without STATE_FILE."},
    {L"launch", 1, false, LaunchCommand,
     "launch FOLDER\n"
     "  Starts FOLDER\\orvell.exe shown, as `start` does. 0, or 7 when it cannot be started."},
    {L"elevated", 0, false, ElevatedCommand,
     "elevated\n"
     "  12 when this process runs elevated (as administrator), otherwise 0."},
    {L"check", 2, true, CheckCommand,
     "check FOLDER OUT_FILE LIST_FILE...\n"
     "  0 when every listed file that exists in FOLDER, and the uninstaller and the record,\n"
     "  can be replaced or deleted now; otherwise 3, with the first that cannot in OUT_FILE.\n"
     "  A list file that does not exist lists nothing."},
    {L"swap", 4, false, SwapCommand,
     "swap FOLDER OUT_FILE RECORD_LIST NEW_LIST\n"
     "  Moves the installed files (RECORD_LIST, and any file where NEW_LIST puts one) to\n"
     "  FOLDER\\.orvell-backup and the new ones (NEW_LIST) from FOLDER\\.orvell-staging into\n"
     "  FOLDER, by renames, the uninstaller and the record last, each step written to\n"
     "  FOLDER\\.orvell-journal before it is made. 0 done; 11 failed and undone, the\n"
     "  installation as it was (14 something of the user's in the way, 15 another volume, 16\n"
     "  a path too long, 17 no right to write, 11 anything else: a file in use); 10 failed\n"
     "  and not undone (the journal stays); 13 done but the staging or backup folder could\n"
     "  not be removed. The path goes to OUT_FILE."},
    {L"recover", 2, false, RecoverCommand,
     "recover FOLDER OUT_FILE\n"
     "  Finishes the swap that FOLDER\\.orvell-journal describes when its every step was\n"
     "  made, otherwise undoes it, and removes FOLDER\\.orvell-staging and .orvell-backup. 0\n"
     "  nothing to undo; 11 a swap was undone; 10 a step could not be undone (its path goes\n"
     "  to OUT_FILE; the journal stays)."},
    {L"longest", 1, false, LongestCommand,
     "longest LIST_FILE\n"
     "  The length in characters of the longest path that LIST_FILE lists, as the exit code\n"
     "  (0 for none, or no such file)."},
    {L"remove", 3, false, RemoveCommand,
     "remove FOLDER OUT_FILE LIST_FILE\n"
     "  Checks as `check` does (3 with nothing deleted), then deletes every listed file and\n"
     "  the folders this leaves empty: 0, or 10 with the file that could not be deleted."},
    {L"finish", 2, false, FinishCommand,
     "finish PROCESS_ID FOLDER\n"
     "  Waits until the uninstaller, process PROCESS_ID, has ended, however long it stays,\n"
     "  then deletes FOLDER\\uninstall.exe, and FOLDER when that leaves it empty; last, this\n"
     "  copy of the helper (in the temporary folder) is deleted once it has ended. 0, or 10\n"
     "  when the uninstaller's file is still held a minute after its end."},
    {L"forget", 2, false, ForgetCommand,
     "forget PROCESS_ID FILE\n"
     "  Waits until process PROCESS_ID has ended, then deletes FILE (only one inside the\n"
     "  temporary folder) and its folder when that leaves it empty; last, this copy of the\n"
     "  helper is deleted once it has ended. 0, 1 for a FILE outside the temporary folder,\n"
     "  or 10 when FILE is still held a minute after the end."},
    {L"compare", 2, false, CompareCommand,
     "compare INSTALLED_VERSION NEW_VERSION\n"
     "  4 when NEW_VERSION (major.minor.patch+build) is older than INSTALLED_VERSION,\n"
     "  otherwise 0 (also when one cannot be read)."},
    {L"startup", 2, false, StartupCommand,
     "startup FOLDER current|on|off\n"
     "  Start at sign-in of FOLDER\\orvell.exe. current: 0 when the Run value starts it, 8\n"
     "  when not. on: writes the value; Windows' \"switched off\" mark is cleared only when\n"
     "  the value did not start it yet. off: removes the value and the mark when the value\n"
     "  starts it. 0, or 9 when a write fails."},
    {L"register", 1, false, RegisterCommand,
     "register FOLDER\n"
     "  Registers the link scheme \"orvell\" and the identity of Orvell's notifications for\n"
     "  the installation in FOLDER. 0, or 9 when a write fails."},
    {L"unregister", 1, false, UnregisterCommand,
     "unregister FOLDER\n"
     "  Removes each of those that belongs to the installation in FOLDER. 0, or 9 when a\n"
     "  removal fails."},
    {L"shortcut", 1, false, ShortcutCommand,
     "shortcut LINK\n"
     "  Gives the shortcut LINK Orvell's application user model ID. 0, or 9 when it cannot\n"
     "  be opened or saved with it."},
};

// Prints every command's usage to standard error and always answers kHelperUsage, so a caller sees
// the same code for every unrecognised line.
int Usage() {
  std::fputs("usage: setup_helper COMMAND ARGUMENTS...\n", stderr);
  for (const Command& command : kCommands) {
    std::fprintf(stderr, "\n%s\n", command.usage);
  }
  return kHelperUsage;
}

int Run(const Arguments& args) {
  // args[0] is the program itself and args[1] the command name, so fewer than two means no
  // command.
  if (args.size() < 2) {
    return Usage();
  }
  const Arguments rest(args.begin() + 2, args.end());
  for (const Command& command : kCommands) {
    // Names compare exactly, case included. With `more`, extra arguments are allowed but not
    // required: "check FOLDER OUT_FILE" has 2 after the name, equal to `arguments`, and runs with
    // no list files, checking only the own files.
    if (args[1] == command.name &&
        (rest.size() == command.arguments || (command.more && rest.size() > command.arguments))) {
      return command.run(rest);
    }
  }
  return Usage();
}

}  // namespace

int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t*, _In_ int) {
  // Per setup_contract.h, kHelperFailed is the code for the helper ending by an unexpected error,
  // given here as the boundary's ending code.
  return RunAtBoundaryEndingWith(kHelperFailed, []() {
    int argc = 0;
    // CommandLineToArgvW parses the helper's whole command line, program path included, into an
    // array held for the rest of this lambda.
    LocalMemory<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    if (!argv) {
      // A command line that cannot be parsed gets the usage code without the usage text.
      return static_cast<int>(kHelperUsage);
    }
    // Each argv string is copied into the vector here, before argv is released when the lambda
    // returns.
    return Run(Arguments(argv.get(), argv.get() + argc));
  });
}
