// The setup helper's work on lists of an installation's files: whether each
// can be replaced now, and their removal.

#include "helper_files.h"

#include <windows.h>

#include "files.h"
#include "install_rules.h"
#include "native_handles.h"
#include "setup_contract.h"

namespace {

// True when `path` can be replaced or deleted now, or is not there.
bool Replaceable(const std::wstring& path) {
  // A folder where a listed file goes (a bundle reshaped): the swap moves the
  // files out of it, and takes it away when that empties it.
  if (IsFolder(path)) {
    return true;
  }
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return file || NamesNothing(::GetLastError());
}

}  // namespace

int Check(const std::wstring& folder,
          const std::wstring& out_file,
          const std::vector<std::wstring>& relative_paths) {
  for (const std::wstring& relative : relative_paths) {
    if (!Replaceable(JoinPath(folder, relative))) {
      WriteText(out_file, JoinPath(folder, relative));
      return kHelperInUse;
    }
  }
  return kHelperDone;
}

// Deletes `relative_paths` in FOLDER, then the folders that this leaves
// empty, deepest first.
int Delete(const std::wstring& folder,
           const std::wstring& out_file,
           const std::vector<std::wstring>& relative_paths) {
  for (const std::wstring& relative : relative_paths) {
    const std::wstring path = JoinPath(folder, relative);
    if (IsFolder(path)) {
      continue;  // no file of the installation: a folder that took its name
    }
    if (!::DeleteFileW(path.c_str()) && !NamesNothing(::GetLastError())) {
      WriteText(out_file, path);
      return kHelperPartly;
    }
  }
  for (const std::wstring& relative : FoldersDeepestFirst(relative_paths)) {
    // Fails, as it should, for a folder that holds other files.
    ::RemoveDirectoryW(JoinPath(folder, relative).c_str());
  }
  return kHelperDone;
}

std::vector<std::wstring> ReadList(const std::wstring& list_file) {
  return ParseList(ReadWholeFile(list_file));
}

void WriteText(const std::wstring& path, const std::wstring& text) {
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(text.data()),
                                        text.size() * sizeof(wchar_t)));
}
