#include "install_swap.h"

#include <windows.h>

#include <set>

#include "files.h"
#include "native_handles.h"
#include "paths.h"
#include "setup_contract.h"
#include "text.h"

namespace {

// The journal, UTF-8, one line per entry, fields split by tabs (no path
// holds one): the header "orvell-swap 1", then "staging" and "backup" with
// their paths, then one line per step before it is made ("move FROM TO",
// "mkdir PATH", "rmdir PATH"), and "done" once every step is made.
constexpr char kJournalHeader[] = "orvell-swap 1";

// One step made, as it can be undone.
struct Step {
  enum class Kind { kMove, kCreateFolder, kRemoveFolder };
  Kind kind;
  std::wstring path;
  std::wstring to;  // kMove
};

void (*step_seam)(size_t step) = nullptr;

// Appends lines to the journal, each on disk before the call returns.
class Journal {
 public:
  explicit Journal(const std::wstring& path)
      : file_(::CreateFileW(path.c_str(),
                            GENERIC_WRITE,
                            FILE_SHARE_READ,
                            nullptr,
                            CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH,
                            nullptr)) {}

  bool Write(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    return file_ &&
           ::WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
           written == text.size() && ::FlushFileBuffers(file_.get());
  }

  void Close() { file_.reset(); }

 private:
  UniqueFile file_;
};

std::string Line(const char* kind, const std::wstring& path, const std::wstring& to = L"") {
  std::string line = std::string(kind) + "\t" + Utf8FromWide(path);
  if (!to.empty()) {
    line += "\t" + Utf8FromWide(to);
  }
  return line;
}

// Undoes `steps` from the last, each where it was made: a move whose result
// is there and whose origin is not, a folder made that is there, a folder
// removed that is not. The swap knows which steps it made, a recovery only
// what its journal noted; both undo alike. Stops at the first step that
// cannot be undone (its path in `failed_at`, when given): what is before it
// stays for the next try. A folder made that holds anything stays, with no
// failure: nothing of it is lost.
bool UndoSteps(const std::vector<Step>& steps, std::wstring* failed_at) {
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    bool undone = true;
    switch (step->kind) {
      case Step::Kind::kMove:
        if (IsFile(step->to) && !IsFile(step->path)) {
          undone = ::MoveFileExW(step->to.c_str(), step->path.c_str(), 0) != FALSE;
        }
        break;
      case Step::Kind::kCreateFolder:
        ::RemoveDirectoryW(step->path.c_str());
        break;
      case Step::Kind::kRemoveFolder:
        if (!IsFolder(step->path)) {
          undone = ::CreateDirectoryW(step->path.c_str(), nullptr) != FALSE;
        }
        break;
    }
    if (!undone) {
      if (failed_at != nullptr) {
        *failed_at = step->kind == Step::Kind::kMove ? step->to : step->path;
      }
      return false;
    }
  }
  return true;
}

class Swap {
 public:
  explicit Swap(Journal* journal) : journal_(journal) {}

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
    if (!Note(Line("mkdir", path), path)) {
      return false;
    }
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
      error_ = ::GetLastError();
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
    if (!Note(Line("move", from, to), to)) {
      return false;
    }
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) {
      error_ = ::GetLastError();
      failed_at_ = IsFile(from) ? to : from;
      return false;
    }
    steps_.push_back({Step::Kind::kMove, from, to});
    return true;
  }

  // Removes the folder if it is empty; a folder that holds anything stays.
  bool RemoveIfEmpty(const std::wstring& path) {
    if (!Note(Line("rmdir", path), path)) {
      return false;
    }
    if (::RemoveDirectoryW(path.c_str())) {
      steps_.push_back({Step::Kind::kRemoveFolder, path, std::wstring()});
    }
    return true;
  }

  // Undoes every step made, last first; false when one cannot be undone.
  bool Undo() {
    const bool undone = UndoSteps(steps_, nullptr);
    steps_.clear();
    return undone;
  }

  const std::wstring& failed_at() const { return failed_at_; }
  DWORD error() const { return error_; }

 private:
  // Writes the step to the journal before it is made; a step that cannot
  // be written is not made.
  bool Note(const std::string& line, const std::wstring& path) {
    if (!journal_->Write(line)) {
      error_ = ::GetLastError();
      failed_at_ = path;
      return false;
    }
    if (step_seam != nullptr) {
      step_seam(noted_);
    }
    ++noted_;
    return true;
  }

  Journal* journal_;
  std::vector<Step> steps_;
  std::wstring failed_at_;
  DWORD error_ = 0;
  size_t noted_ = 0;
};

// Splits a journal line at its tabs.
std::vector<std::wstring> Fields(const std::string& line) {
  std::vector<std::wstring> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find('\t', start);
    fields.push_back(WideFromUtf8(line.substr(start, end - start)));
    if (end == std::string::npos) {
      return fields;
    }
    start = end + 1;
  }
}

// What a journal says: its steps in order, and whether every one was made.
struct JournalSteps {
  std::vector<Step> steps;
  bool done = false;
};

// The steps of the journal `text` whose paths `inside` accepts; a last line
// cut short by a crash names a step that was not made.
template <typename Inside>
JournalSteps ReadJournal(const std::string& text, Inside inside) {
  JournalSteps journal;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::vector<std::wstring> fields = Fields(text.substr(start, end - start));
    if (fields[0] == L"move" && fields.size() == 3 && inside(fields[1]) && inside(fields[2])) {
      journal.steps.push_back({Step::Kind::kMove, fields[1], fields[2]});
    } else if (fields[0] == L"mkdir" && fields.size() == 2 && inside(fields[1])) {
      journal.steps.push_back({Step::Kind::kCreateFolder, fields[1], std::wstring()});
    } else if (fields[0] == L"rmdir" && fields.size() == 2 && inside(fields[1])) {
      journal.steps.push_back({Step::Kind::kRemoveFolder, fields[1], std::wstring()});
    } else if (fields[0] == L"done") {
      journal.done = true;
    }
  }
  return journal;
}

}  // namespace

std::wstring StagingFolderOf(const std::wstring& folder) {
  return JoinPath(folder, kStagingFolderName);
}

std::wstring BackupFolderOf(const std::wstring& folder) {
  return JoinPath(folder, kBackupFolderName);
}

std::wstring SwapJournalOf(const std::wstring& folder) {
  return JoinPath(folder, kJournalFileName);
}

void SetSwapStepSeamForTesting(void (*seam)(size_t step)) {
  step_seam = seam;
}

SwapOutcome SwapInstallation(const std::wstring& folder,
                             const std::wstring& staging,
                             const std::wstring& backup,
                             const std::vector<std::wstring>& old_files,
                             const std::vector<std::wstring>& new_files,
                             const std::vector<std::wstring>& own_files) {
  SwapOutcome outcome;
  // The journal lives in the folder: a folder made for it (a fresh install)
  // goes again when the swap is undone.
  const bool made_folder = !IsFolder(folder) && ::CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring journal_path = SwapJournalOf(folder);
  Journal journal(journal_path);
  Swap swap(&journal);
  std::vector<std::wstring> replaced;
  std::set<std::wstring> own;
  for (const std::wstring& path : own_files) {
    own.insert(FoldCase(path));
  }
  std::set<std::wstring> seen;
  auto move_out = [&](const std::wstring& path) {
    if (!seen.insert(FoldCase(path)).second || !IsFile(JoinPath(folder, path))) {
      return true;
    }
    replaced.push_back(path);
    return swap.Move(JoinPath(folder, path), JoinPath(backup, path));
  };
  bool made = journal.Write(kJournalHeader) && journal.Write(Line("staging", staging)) &&
              journal.Write(Line("backup", backup)) && swap.MakeFolder(backup);
  // Out: every file of the installed version, and every file that stands
  // where the new version puts one (a record that lost a line, a file left by
  // hand: the install repairs it), the same file once however it is spelled;
  // the installation's own files last of all.
  std::vector<std::wstring> out = old_files;
  out.insert(out.end(), new_files.begin(), new_files.end());
  for (size_t i = 0; made && i < out.size(); ++i) {
    if (own.count(FoldCase(out[i])) == 0) {
      made = move_out(out[i]);
    }
  }
  // The folders that are empty now, so that a file may take a folder's name.
  if (made) {
    for (const std::wstring& emptied : FoldersDeepestFirst(old_files)) {
      made = made && swap.RemoveIfEmpty(JoinPath(folder, emptied));
    }
  }
  // In: every file of the new version; then each own file out and at once in.
  for (size_t i = 0; made && i < new_files.size(); ++i) {
    if (own.count(FoldCase(new_files[i])) == 0) {
      made = swap.Move(JoinPath(staging, new_files[i]), JoinPath(folder, new_files[i]));
    }
  }
  for (size_t i = 0; made && i < own_files.size(); ++i) {
    made = move_out(own_files[i]) &&
           swap.Move(JoinPath(staging, own_files[i]), JoinPath(folder, own_files[i]));
  }
  if (!made) {
    outcome.failed_at = swap.failed_at();
    outcome.error = swap.error();
    if (!swap.Undo()) {
      outcome.result = SwapOutcome::Result::kLeftPartWay;
      return outcome;  // the journal stays: the next setup undoes the rest
    }
    outcome.result = SwapOutcome::Result::kRolledBack;
    journal.Close();
    ::DeleteFileW(journal_path.c_str());
    if (made_folder) {
      ::RemoveDirectoryW(folder.c_str());
    }
    return outcome;
  }
  // From here on the next setup finishes the swap rather than undo it.
  journal.Write("done");
  journal.Close();
  for (const std::wstring& path : replaced) {
    ::DeleteFileW(JoinPath(backup, path).c_str());
  }
  for (const std::wstring& left : {backup, staging}) {
    if (!RemoveTree(left)) {
      outcome.result = SwapOutcome::Result::kDoneWithLeftovers;
      outcome.failed_at = left;
      return outcome;
    }
  }
  ::DeleteFileW(journal_path.c_str());
  return outcome;
}

SwapOutcome RecoverSwap(const std::wstring& folder) {
  SwapOutcome outcome;
  const std::wstring journal_path = SwapJournalOf(folder);
  const std::wstring staging = StagingFolderOf(folder);
  const std::wstring backup = BackupFolderOf(folder);
  // Only steps within the installation and its two folders are undone: the
  // journal is a file on disk, and a damaged one moves nothing elsewhere.
  auto inside = [&](const std::wstring& path) {
    const std::wstring folded = FoldedFullPath(path);
    for (const std::wstring& root : {folder, staging, backup}) {
      const std::wstring prefix = FoldedFullPath(root);
      if (folded == prefix || folded.rfind(prefix + L"\\", 0) == 0) {
        return true;
      }
    }
    return false;
  };
  if (IsFile(journal_path)) {
    const JournalSteps journal = ReadJournal(ReadWholeFile(journal_path), inside);
    if (!journal.done) {
      if (!UndoSteps(journal.steps, &outcome.failed_at)) {
        outcome.result = SwapOutcome::Result::kLeftPartWay;
        return outcome;
      }
      outcome.result = SwapOutcome::Result::kRolledBack;
    }
  }
  for (const std::wstring& left : {backup, staging}) {
    if (!RemoveTree(left)) {
      outcome.result = SwapOutcome::Result::kLeftPartWay;
      outcome.failed_at = left;
      return outcome;
    }
  }
  if (IsFile(journal_path) && !::DeleteFileW(journal_path.c_str())) {
    outcome.result = SwapOutcome::Result::kLeftPartWay;
    outcome.failed_at = journal_path;
  }
  return outcome;
}
