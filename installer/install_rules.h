#pragma once

#include <string>
#include <vector>

// The setup helper's rules that need no system: which listed paths name a
// file inside the install folder, and how versions are read and ordered.

// True when a listed path names a file inside the install folder: relative,
// with no drive, no "/", and no part that is empty, "." or "..", or ends in a
// space or a dot (Windows drops those, so such a part names another file, or
// the folder itself).
bool InsideFolder(const std::wstring& relative);

// The paths a list names (UTF-8, one a line, "\r\n" or "\n", a byte-order
// mark at the start ignored), in its order; blank lines, lines that would not
// name a file inside the install folder, and lines that are not UTF-8 name
// none.
std::vector<std::wstring> ParseList(const std::string& bytes);

// True only when both versions can be read (version.h) and `offered` is
// older.
bool IsOlderVersion(const std::wstring& installed, const std::wstring& offered);

// The helper's code (setup_contract.h) for a swap that failed and was undone
// with the system error `error` at its failing step: what the message tells
// the user to do.
int RolledBackResult(unsigned long error);
