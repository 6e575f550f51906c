#pragma once

#include <string>

// The full form of a path with its case folded, so that every spelling of
// one file compares equal: case (file names on Windows ignore it), "/" for
// "\", doubled separators, "." and ".." parts, trailing dots, the "\\?\"
// prefix. The path as given, folded, when it has no full form.
std::wstring FoldedFullPath(const std::wstring& path);
