/*
 * Small Win32 file-system helpers: existence tests by attributes, path joining, ordering folders
 * for removal, recursive deletion, and whole-file reads and writes. FoldersDeepestFirst orders
 * emptied folders so each can be removed after its subfolders, and RemoveTree deletes depth first
 * so each folder is empty when it goes.
 */
#include "files.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "native_handles.h"

namespace {

DWORD AttributesOf(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str());
}

}  // namespace

bool IsFile(const std::wstring& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool NamesNothing(unsigned long error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  return folder + L"\\" + name;
}

std::vector<std::wstring> FoldersDeepestFirst(const std::vector<std::wstring>& relative_paths) {
  std::set<std::wstring> folders;
  for (const std::wstring& path : relative_paths) {
    // For "a\b\c.txt" the backslashes at 3 and 1 insert "a\b" then "a"; end > 0 keeps a leading
    // "\" from adding an empty folder and end - 1 from wrapping.
    for (size_t end = path.rfind(L'\\'); end != std::wstring::npos && end > 0;
         end = path.rfind(L'\\', end - 1)) {
      folders.insert(path.substr(0, end));
    }
  }
  std::vector<std::wstring> ordered(folders.begin(), folders.end());
  // A subfolder's path is longer than its folder's.
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  return ordered;
}

bool RemoveTree(const std::wstring& root) {
  const DWORD attributes = AttributesOf(root);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A missing path counts as removed; any other failure to read attributes is false.
    return NamesNothing(::GetLastError());
  }
  // Cleared first because Windows refuses to delete a read-only file.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(root.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ::DeleteFileW(root.c_str()) != FALSE;
  }
  // A junction or mount point is not entered, so only the link goes.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    UniqueFind search(::FindFirstFileW(JoinPath(root, L"*").c_str(), &found));
    if (search) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
          // Its result is ignored: a child left behind makes the final RemoveDirectoryW fail.
          RemoveTree(JoinPath(root, name));
        }
      } while (::FindNextFileW(search.get(), &found));
    }
  }
  return ::RemoveDirectoryW(root.c_str()) != FALSE;
}

std::string ReadWholeFile(const std::wstring& path) {
  std::string bytes;
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) {
    return bytes;
  }
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

bool WriteWholeFile(const std::wstring& path, std::string_view bytes) {
  UniqueFile file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) {
    return false;
  }
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so chunks of at most 1 GiB keep the cast exact.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    // A zero-byte write fails rather than looping forever.
    if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}
