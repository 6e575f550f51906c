/*
 * Writes and removes the current user's shell registrations under HKEY_CURRENT_USER: the link
 * scheme's class key with its icon and open command, and the AppUserModelId key with the
 * notifications' display name and icon image. Registration writes each value in turn and stops at
 * the first failed write, keeping the writes made before it. Unregistration reads two of those
 * values back and deletes a key tree only when that value points into the given folder.
 * SetShortcutAppId stamps a shortcut file with the same application user model ID through the
 * shell's COM link object.
 */
#include "registrations.h"

#include <windows.h>

#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>

#include <cwchar>

#include "files.h"
#include "host_contract.h"
#include "native_handles.h"
#include "paths.h"

namespace {

constexpr wchar_t kClassesKey[] = L"Software\\Classes\\";
constexpr wchar_t kAppIdsKey[] = L"Software\\Classes\\AppUserModelId\\";
// "Orvell 清单"
constexpr wchar_t kDisplayName[] = L"Orvell \u6E05\u5355";

std::wstring SchemeKey() {
  return std::wstring(kClassesKey) + kLinkScheme;
}

std::wstring AppIdKey() {
  return std::wstring(kAppIdsKey) + kAppUserModelId;
}

// The size in bytes counts the terminating null, as REG_SZ needs: "URL:Orvell" is 10 characters,
// so 22 bytes, and an empty value still writes 2.
bool WriteText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  return ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
         ERROR_SUCCESS;
}

// A text value; empty when there is none.
std::wstring ReadText(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  // A first call with no buffer asks only for the size in bytes; under one wchar_t there is not
  // even room for the terminator, so the value counts as absent.
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::wstring();
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(),
                     &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  // The size counts the terminating null: a value of "abc" gives 8 bytes, so 4 characters, cut
  // back to 3 here.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

bool RemoveKeyTree(const std::wstring& key) {
  // A key that is not there counts as removed, so unregistering twice, or with nothing registered,
  // succeeds.
  const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  // RegDeleteTreeW leaves the key itself.
  const LSTATUS removed = ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

}  // namespace

bool RegisterWithShell(const std::wstring& folder) {
  const std::wstring program = JoinPath(folder, kHostProgramFile);
  const std::wstring scheme = SchemeKey();
  // "--" before the link: nothing in a link is read as a switch.
  return WriteText(scheme, nullptr, L"URL:Orvell") && WriteText(scheme, L"URL Protocol", L"") &&
         WriteText(scheme + L"\\DefaultIcon", nullptr, L"\"" + program + L"\",0") &&
         WriteText(scheme + L"\\shell\\open\\command", nullptr,
                   L"\"" + program + L"\" -- \"%1\"") &&
         WriteText(AppIdKey(), L"DisplayName", kDisplayName) &&
         WriteText(AppIdKey(), L"IconUri", JoinPath(folder, kIconImageFile));
}

bool UnregisterFromShell(const std::wstring& folder) {
  const std::wstring program = JoinPath(folder, kHostProgramFile);
  bool removed = true;
  // The scheme goes only while its open command starts this folder's program, so another
  // installation's registration stays.
  if (CommandStarts(ReadText(SchemeKey() + L"\\shell\\open\\command", nullptr), program)) {
    removed = RemoveKeyTree(SchemeKey());
  }
  const std::wstring icon = ReadText(AppIdKey(), L"IconUri");
  if (!icon.empty() && FoldedFullPath(icon) == FoldedFullPath(JoinPath(folder, kIconImageFile))) {
    // The removal comes first in the expression so that it is attempted even when the scheme's
    // removal failed; either failure makes the result false.
    removed = RemoveKeyTree(AppIdKey()) && removed;
  }
  return removed;
}

bool SetShortcutAppId(const std::wstring& link) {
  const ComApartment apartment(COINIT_APARTMENTTHREADED);
  ComPtr<IShellLinkW> shell_link;
  ComPtr<IPersistFile> file;
  ComPtr<IPropertyStore> properties;
  // Initialised up front so that PropVariantClear below is valid even when the chain stops before
  // InitPropVariantFromString runs.
  PROPVARIANT id;
  ::PropVariantInit(&id);
  const bool done =
      SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   shell_link.put_void())) &&
      SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, file.put_void())) &&
      SUCCEEDED(file->Load(link.c_str(), STGM_READWRITE)) &&
      SUCCEEDED(shell_link->QueryInterface(IID_IPropertyStore, properties.put_void())) &&
      SUCCEEDED(::InitPropVariantFromString(kAppUserModelId, &id)) &&
      SUCCEEDED(properties->SetValue(PKEY_AppUserModel_ID, id)) &&
      SUCCEEDED(properties->Commit()) && SUCCEEDED(file->Save(link.c_str(), TRUE));
  ::PropVariantClear(&id);
  return done;
}
