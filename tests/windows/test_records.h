#pragma once

#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

#include "native_handles.h"

// Kernel objects made by a test as other parties make them: host records
// (file mappings named as the host names them) that outlive the processes
// that use them or belong to someone else, and objects closed to this user.

// Security attributes whose list is empty: an object made with them is
// there but closed to every normal process, as one made by a process run as
// administrator is for a normal one.
struct ClosedToEveryone {
  ClosedToEveryone() {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE);
  }
  ClosedToEveryone(const ClosedToEveryone&) = delete;
  ClosedToEveryone& operator=(const ClosedToEveryone&) = delete;

  SECURITY_DESCRIPTOR descriptor;
  ACL empty;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
};

// A record named `name`, owned by the SID `owner` (as SDDL writes it) and open
// to everyone. Null when it cannot be made.
inline UniqueHandle CreateRecordOwnedBy(const std::wstring& name, const std::wstring& owner) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          (L"O:" + owner + L"D:(A;;GA;;;WD)").c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return UniqueHandle();
  }
  LocalMemory<void> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  return UniqueHandle(
      CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 32, name.c_str()));
}

// A record as this user's host makes it: owned by this user.
inline UniqueHandle CreateRecordOfThisUser(const std::wstring& name) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  UniqueHandle owned_token(token);
  std::vector<BYTE> user(256);
  DWORD size = 0;
  wchar_t* sid = nullptr;
  if (!GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    return UniqueHandle();
  }
  LocalMemory<wchar_t> owned_sid(sid);
  return CreateRecordOwnedBy(name, sid);
}

// A record as another account on the same desktop could make it before the
// user's own host: owned by a user of another domain, open to everyone.
// Windows lets a process name only itself or its groups as owner, Wine lets
// it name any SID: the tests play the other account under Wine alone.
inline UniqueHandle CreateRecordOfAnotherUser(const std::wstring& name) {
  return CreateRecordOwnedBy(name, L"S-1-5-21-1004336348-1177238915-682003330-1001");
}
