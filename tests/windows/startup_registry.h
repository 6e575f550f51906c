#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "native_handles.h"

namespace orvell {

// Where Windows keeps the programs that start at sign-in, and its own list of
// the user's choices for them; spelled here as Windows spells them, so that
// a wrong key in the program fails the tests.
constexpr wchar_t kWindowsRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kWindowsStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Start at sign-in of the current user: the Run value, if there is one;
// Windows' own entry for it in its list of startup apps, if there is one;
// and that entry as Windows writes it when the user switches the app off
// there (3, then the time of the change).
std::optional<std::wstring> RunValue();
std::optional<std::vector<BYTE>> ApprovedEntry();
void SwitchOffInWindowsList();
// Writes Windows' entry as given.
void SetApprovedEntry(const std::vector<BYTE>& entry);

// Entries of Windows' list with every first byte from 0 to 7 (its choice:
// odd is switched off), the rest not zero, and a few shorter than the 12
// bytes that Windows writes.
std::vector<std::vector<BYTE>> ApprovedEntriesOfEveryChoice();

// Denies this user every change to a registry key of the user's while it
// lives (a DACL that grants reading only); the key's own security comes back
// after.
class KeyWriteDenied {
 public:
  explicit KeyWriteDenied(const wchar_t* path);
  ~KeyWriteDenied();
  KeyWriteDenied(const KeyWriteDenied&) = delete;
  KeyWriteDenied& operator=(const KeyWriteDenied&) = delete;

  bool applied() const { return applied_; }

 private:
  UniqueKey key_;
  std::vector<BYTE> saved_;
  std::vector<BYTE> acl_;
  bool applied_ = false;
};

}  // namespace orvell
