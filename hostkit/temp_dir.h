#pragma once

#include <string>
#include <vector>

namespace orvell {

// A folder of its own under the temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// Every file and folder under `root`, folders ending in "\\", each relative
// to `root`, sorted.
std::vector<std::wstring> FolderTree(const std::wstring& root);

// Copies a folder with everything in it; false when something could not be
// copied.
bool CopyTree(const std::wstring& from, const std::wstring& to);

}  // namespace orvell
