/*
 * Gives tests a uniquely named scratch folder under the temporary folder, which its destructor
 * deletes with everything in it. Also walks folders: FolderTree lists every entry relative to a
 * root, and CopyTree duplicates a folder recursively, stopping at the first failure.
 */
#include "temp_dir.h"

#include <windows.h>

#include <algorithm>

#include "files.h"
#include "native_handles.h"

namespace orvell {

TempDir::TempDir() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  // Shared by all instances and combined with the process id; the number is bumped until a folder
  // is created that did not exist before.
  static int counter = 0;
  for (;;) {
    path_ = std::wstring(base) + L"orvell-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    if (CreateDirectoryW(path_.c_str(), nullptr)) {
      break;
    }
  }
}

TempDir::~TempDir() {
  if (path_.find(L"\\orvell-test-") == std::wstring::npos) {
    return;  // never anything but a folder of ours
  }
  // The long-path prefix lets removal reach entries deeper than MAX_PATH.
  RemoveTree(L"\\\\?\\" + path_);
}

namespace {

void AddTree(const std::wstring& root,
             const std::wstring& prefix,
             std::vector<std::wstring>* tree) {
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((root + L"\\" + prefix + L"*").c_str(), &found));
  if (!search) {
    return;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree->push_back(prefix + name + L"\\");
      // Recursion carries the relative prefix, so nested entries come out as, say, "a\b\c.txt",
      // with each folder listed before its contents.
      AddTree(root, prefix + name + L"\\", tree);
    } else {
      tree->push_back(prefix + name);
    }
  } while (FindNextFileW(search.get(), &found));
}

}  // namespace

std::vector<std::wstring> FolderTree(const std::wstring& root) {
  std::vector<std::wstring> tree;
  AddTree(root, std::wstring(), &tree);
  std::sort(tree.begin(), tree.end());
  return tree;
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
  if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((from + L"\\*").c_str(), &found));
  if (!search) {
    return false;
  }
  bool copied = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    copied = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                 ? CopyTree(from + L"\\" + name, to + L"\\" + name)
                 : CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), TRUE);
  } while (copied && FindNextFileW(search.get(), &found));
  return copied;
}

}  // namespace orvell
