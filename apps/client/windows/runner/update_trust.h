#pragma once

#include <windows.h>

#include <optional>
#include <string>

// Authenticode: whether a program file carries a valid signature, and of
// the same publisher as the running host.

// Null when the file open on `file` (at `path`) carries a valid Authenticode
// signature whose signer has the same subject as the signer of `reference`
// (the running orvell.exe). Else a short English sentence.
std::optional<std::string> CheckSamePublisher(HANDLE file,
                                              const std::wstring& path,
                                              const std::wstring& reference);

// True when the file at `path` carries a valid Authenticode signature.
bool CarriesValidSignature(const std::wstring& path);
