#pragma once

#include <string>
#include <vector>

// The paths that a list file names, in its order; none when the file does
// not exist.
std::vector<std::wstring> ReadList(const std::wstring& list_file);

// Writes `text` to `path` as UTF-16 (what the setup program reads).
void WriteText(const std::wstring& path, const std::wstring& text);

// kHelperDone when every one of `relative_paths` in `folder` can be replaced
// or deleted now (or is not there); otherwise kHelperInUse with the first
// that cannot written to `out_file`.
int Check(const std::wstring& folder,
          const std::wstring& out_file,
          const std::vector<std::wstring>& relative_paths);

// Deletes `relative_paths` in `folder`, then the folders this leaves empty,
// deepest first: kHelperDone, or kHelperPartly with the file that could not
// go written to `out_file`.
int Delete(const std::wstring& folder,
           const std::wstring& out_file,
           const std::vector<std::wstring>& relative_paths);
