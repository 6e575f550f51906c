#pragma once

#include <string>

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

// Copies a folder with everything in it; false when something could not be
// copied.
bool CopyTree(const std::wstring& from, const std::wstring& to);

}  // namespace orvell
