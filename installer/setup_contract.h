#pragma once

// What the setup program and its helper speak: the helper's exit codes and
// the installation's own files. The setup script's constants are generated
// from this header and the host's contract when the project is configured
// (kHelperNotResponding becomes HELPER_NOT_RESPONDING, and so on), so a value
// changed here changes both sides.

// Exit codes of the helper.
enum HelperResult : int {
  kHelperDone = 0,
  // A command line that names no command.
  kHelperUsage = 1,
  // A host's window does not respond.
  kHelperNotResponding = 2,
  // A file cannot be replaced or deleted now (named in the out file).
  kHelperInUse = 3,
  // The offered version is older than the installed one.
  kHelperOlder = 4,
  // A host runs in another session of the user.
  kHelperOtherSession = 5,
  // A host has no window (still starting), or answers but does not end.
  kHelperNoWindow = 6,
  // The program could not be started again.
  kHelperNotStarted = 7,
  // Start at sign-in is not on for the installation.
  kHelperNotOn = 8,
  // A registry write failed.
  kHelperWriteFailed = 9,
  // Stopped part way: a file could not be deleted or a swap not undone
  // (named in the out file).
  kHelperPartly = 10,
  // A swap failed and was undone: the installation is as it was (the path
  // at which it failed is named in the out file).
  kHelperRolledBack = 11,
  // This process runs elevated (as administrator).
  kHelperElevated = 12,
  // A swap put every file in place, but its staging or backup folder (named
  // in the out file) could not be removed; the next setup removes it.
  kHelperLeftBehind = 13,
  // A swap failed and was undone, as kHelperRolledBack, for another cause
  // than a file in use: something of the user's stands where the new version
  // puts a file or folder; the folder is on another volume than a path it
  // reaches (a junction or a mount point); a path is too long; the folder
  // cannot be written to.
  kHelperInTheWay = 14,
  kHelperOtherVolume = 15,
  kHelperPathTooLong = 16,
  kHelperNoWrite = 17,
  // The helper itself ended by an unexpected error: the step did not run to
  // its end (what a swap had made is in its journal).
  kHelperFailed = 18,
};

// The installation's own files, which no bundle list names: the uninstaller
// and the record of the installed files (both written by the setup program).
constexpr wchar_t kUninstallerFile[] = L"uninstall.exe";
constexpr wchar_t kInstallRecordFile[] = L"installed-files.txt";

// Inside the installation folder, so that they are on its volume (also when
// the folder is a junction or a mount point), where the user can write (also
// for a folder directly under a drive's root), and recognisably its own: the
// staging folder of a new version, the backup folder of the replaced files,
// and the journal of a swap in progress.
constexpr wchar_t kStagingFolderName[] = L".orvell-staging";
constexpr wchar_t kBackupFolderName[] = L".orvell-backup";
constexpr wchar_t kJournalFileName[] = L".orvell-journal";
