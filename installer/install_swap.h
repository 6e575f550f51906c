#pragma once

#include <string>
#include <vector>

// Puts a new version of the installation in place as one step that either
// completes or leaves the installed files exactly as they were, also across
// a crash, a kill or a power cut: every step is written to a journal on disk
// before it is made, and the next setup program or uninstaller finishes or
// undoes what a journal describes (RecoverSwap) before it does anything else.
//
// The files of `old_files` (relative to `folder`), and any other file where
// one of `new_files` goes, move into `backup`, the folders they leave empty
// go, and the files of `new_files` move in from `staging`, every step a
// rename on one volume. The installation's own files (`own_files`: the
// uninstaller and the record) move last, each out and at once in again, so
// the entry's uninstall command works at every moment but one step; undoing
// brings them back first. A step that fails undoes every step before it, in
// reverse order. Once all are made, the journal says so, the replaced files
// in `backup` are deleted and the emptied `staging` and `backup` folders
// removed; the journal goes last.
struct SwapOutcome {
  enum class Result {
    kDone,
    // A step failed and the installation is as it was before.
    kRolledBack,
    // A step failed and one of the steps to undo failed too: the journal
    // stays for the next setup.
    kLeftPartWay,
    // Every step was made, but `staging` or `backup` (in `failed_at`) could
    // not be removed: the journal stays, so the next setup removes it.
    kDoneWithLeftovers,
  };
  Result result = Result::kDone;
  // The path at which the first failing step failed, or the folder left.
  std::wstring failed_at;
  // The system's error at the failing step (0 when there is none).
  unsigned long error = 0;
};

// Where the swap of the installation in `folder` keeps its staging folder,
// its backup folder and its journal: in the folder (setup_contract.h).
std::wstring StagingFolderOf(const std::wstring& folder);
std::wstring BackupFolderOf(const std::wstring& folder);
std::wstring SwapJournalOf(const std::wstring& folder);

SwapOutcome SwapInstallation(const std::wstring& folder,
                             const std::wstring& staging,
                             const std::wstring& backup,
                             const std::vector<std::wstring>& old_files,
                             const std::vector<std::wstring>& new_files,
                             const std::vector<std::wstring>& own_files);

// Finishes or undoes the swap that the journal of `folder` describes, as it
// was left by a process that ended in the middle of it: a swap whose every
// step was made is finished (its leftovers removed, kDone); any other is
// undone, step by step from the last, whichever of its steps was made
// (kRolledBack). The staging and backup folders of `folder` go in both cases,
// also without a journal (left by a setup that ended before its swap). The
// journal goes once this succeeded; kLeftPartWay keeps it, with the path
// that could not be moved back in `failed_at`.
SwapOutcome RecoverSwap(const std::wstring& folder);

// Test entry point: `seam` runs after each step is written to the journal
// and before it is made, with the step's number (from 0), so that a test
// can end the swap there as a crash would. Null (the program's) runs
// nothing.
void SetSwapStepSeamForTesting(void (*seam)(size_t step));
