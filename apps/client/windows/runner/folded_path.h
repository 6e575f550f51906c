#pragma once

#include <string>

// The full form of a path with its case folded, so that two spellings of one
// file compare equal (file names on Windows ignore case). The path as given,
// folded, when it has no full form.
std::wstring FoldedFullPath(const std::wstring& path);
