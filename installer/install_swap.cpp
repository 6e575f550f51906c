#include "install_swap.h"

#include <windows.h>

#include <set>

#include "files.h"
#include "paths.h"

namespace {

// One step made, as it can be undone.
struct Step {
  enum class Kind { kMove, kCreateFolder, kRemoveFolder };
  Kind kind;
  std::wstring path;
  std::wstring to;  // kMove
};

class Swap {
 public:
  // Makes every folder of `path` above it that is not there yet.
  bool MakeParents(const std::wstring& path) {
    std::vector<std::wstring> missing;
    for (size_t end = path.find_last_of(L'\\'); end != std::wstring::npos && end > 2;
         end = path.find_last_of(L'\\', end - 1)) {
      const std::wstring parent = path.substr(0, end);
      if (IsFolder(parent)) {
        break;
      }
      missing.push_back(parent);
    }
    for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent) {
      if (!MakeFolder(*parent)) {
        return false;
      }
    }
    return true;
  }

  bool MakeFolder(const std::wstring& path) {
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
      failed_at_ = path;
      return false;
    }
    steps_.push_back({Step::Kind::kCreateFolder, path, std::wstring()});
    return true;
  }

  bool Move(const std::wstring& from, const std::wstring& to) {
    if (!MakeParents(to)) {
      return false;
    }
    // No replacing: a file that stands in the way is no file to lose.
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) {
      failed_at_ = IsFile(from) ? to : from;
      return false;
    }
    steps_.push_back({Step::Kind::kMove, from, to});
    return true;
  }

  // Removes the folder if it is empty; a folder that holds anything stays.
  void RemoveIfEmpty(const std::wstring& path) {
    if (::RemoveDirectoryW(path.c_str())) {
      steps_.push_back({Step::Kind::kRemoveFolder, path, std::wstring()});
    }
  }

  // Undoes every step, last first; false when one cannot be undone.
  bool Undo() {
    bool undone = true;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      switch (step->kind) {
        case Step::Kind::kMove:
          undone = ::MoveFileExW(step->to.c_str(), step->path.c_str(), 0) && undone;
          break;
        case Step::Kind::kCreateFolder:
          undone = ::RemoveDirectoryW(step->path.c_str()) && undone;
          break;
        case Step::Kind::kRemoveFolder:
          undone = ::CreateDirectoryW(step->path.c_str(), nullptr) && undone;
          break;
      }
    }
    steps_.clear();
    return undone;
  }

  const std::wstring& failed_at() const { return failed_at_; }

 private:
  std::vector<Step> steps_;
  std::wstring failed_at_;
};

// Deletes the files of `relative` in `root`, the folders this leaves empty,
// and `root` itself when that leaves it empty. Best effort: what cannot go
// is left.
void DeleteTree(const std::wstring& root, const std::vector<std::wstring>& relative) {
  for (const std::wstring& path : relative) {
    ::DeleteFileW(JoinPath(root, path).c_str());
  }
  for (const std::wstring& folder : FoldersDeepestFirst(relative)) {
    ::RemoveDirectoryW(JoinPath(root, folder).c_str());
  }
  ::RemoveDirectoryW(root.c_str());
}

}  // namespace

SwapOutcome SwapInstallation(const std::wstring& folder,
                             const std::wstring& staging,
                             const std::wstring& backup,
                             const std::vector<std::wstring>& old_files,
                             const std::vector<std::wstring>& new_files) {
  Swap swap;
  SwapOutcome outcome;
  std::vector<std::wstring> replaced;
  std::set<std::wstring> seen;
  bool made = (IsFolder(folder) || swap.MakeFolder(folder)) && swap.MakeFolder(backup);
  // Out: every file of the installed version, and every file that stands
  // where the new version puts one (a record that lost a line, a file left by
  // hand: the install repairs it), the same file once however it is spelled.
  std::vector<std::wstring> out = old_files;
  out.insert(out.end(), new_files.begin(), new_files.end());
  for (size_t i = 0; made && i < out.size(); ++i) {
    const std::wstring& path = out[i];
    if (!seen.insert(FoldCase(path)).second || !IsFile(JoinPath(folder, path))) {
      continue;
    }
    made = swap.Move(JoinPath(folder, path), JoinPath(backup, path));
    replaced.push_back(path);
  }
  // The folders that are empty now, so that a file may take a folder's name.
  if (made) {
    for (const std::wstring& emptied : FoldersDeepestFirst(old_files)) {
      swap.RemoveIfEmpty(JoinPath(folder, emptied));
    }
  }
  // In: every file of the new version.
  for (size_t i = 0; made && i < new_files.size(); ++i) {
    made = swap.Move(JoinPath(staging, new_files[i]), JoinPath(folder, new_files[i]));
  }
  if (!made) {
    outcome.failed_at = swap.failed_at();
    outcome.result =
        swap.Undo() ? SwapOutcome::Result::kRolledBack : SwapOutcome::Result::kLeftPartWay;
    return outcome;
  }
  DeleteTree(backup, replaced);
  DeleteTree(staging, new_files);
  return outcome;
}
