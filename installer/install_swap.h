#pragma once

#include <string>
#include <vector>

// Puts a new version of the installation in place as one step that either
// completes or leaves the installed files exactly as they were.
//
// The files of `old_files` (relative to `folder`), and any other file where
// one of `new_files` goes, move into `backup`, the folders they leave empty
// go, and the files of `new_files` move in from `staging`, every step a rename on one volume and
// noted as it is made. A step that fails undoes every step before it, in reverse order. Once all
// are made, the replaced files in `backup` are deleted and the emptied
// `staging` and `backup` folders removed.
struct SwapOutcome {
  enum class Result {
    kDone,
    // A step failed and the installation is as it was before.
    kRolledBack,
    // A step failed and one of the steps to undo failed too.
    kLeftPartWay,
  };
  Result result = Result::kDone;
  // The path at which the first failing step failed.
  std::wstring failed_at;
};

SwapOutcome SwapInstallation(const std::wstring& folder,
                             const std::wstring& staging,
                             const std::wstring& backup,
                             const std::vector<std::wstring>& old_files,
                             const std::vector<std::wstring>& new_files);
