#include "host_record.h"

#include <aclapi.h>

#include <cstdint>
#include <cwchar>

#include "host_contract.h"
#include "native_handles.h"
#include "paths.h"

namespace {

constexpr const wchar_t kRecordPrefix[] = L"Local\\OrvellHost-";

ULONGLONG CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    return 0;
  }
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The user of the process token `token` (a TOKEN_USER); empty when it
// cannot be read.
std::vector<BYTE> TokenUserOf(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
    return std::vector<BYTE>();
  }
  return user;
}

// The user of the process `process` (a TOKEN_USER); empty when it cannot be
// read.
std::vector<BYTE> ProcessUser(HANDLE process) {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &opened)) {
    return std::vector<BYTE>();
  }
  UniqueHandle token(opened);
  return TokenUserOf(token.get());
}

PSID SidOf(std::vector<BYTE>& user) {
  return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

}  // namespace

UserOnlySecurity::UserOnlySecurity() : user_(ProcessUser(::GetCurrentProcess())) {
  PSID sid = SidOf(user_);
  if (sid == nullptr) {
    return;
  }
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
  ACL* acl = reinterpret_cast<ACL*>(acl_.data());
  // The owner is set, not left to the token's default (for an elevated
  // administrator that is the Administrators group): a later start
  // recognises its own user's record by it.
  if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
      !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) ||
      !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
    return;
  }
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  valid_ = true;
}

std::wstring HostRecordName(const std::wstring& settings_path) {
  // A name of an object may not hold backslashes and is bounded, so the
  // path goes in as a 64-bit FNV-1a hash.
  const std::wstring path = FoldedFullPath(settings_path);
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (wchar_t unit : path) {
    hash ^= static_cast<uint16_t>(unit);
    hash *= 0x100000001b3ULL;
  }
  wchar_t text[17];
  swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return kRecordPrefix + std::wstring(text);
}

ULONGLONG CurrentProcessCreated() {
  return CreationTime(::GetCurrentProcess());
}

bool IsRecordedProcess(DWORD process_id, ULONGLONG created) {
  UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id));
  if (!process) {
    return false;
  }
  // A process id is reused once its process is gone; the creation time
  // tells the recorded process from a later one under the same id. An ended
  // process that another program still holds open keeps both, so whether it
  // still runs is asked first.
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT && created != 0 &&
         CreationTime(process.get()) == created;
}

bool RunsAsCurrentUser(DWORD process_id) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) {
    return false;
  }
  std::vector<BYTE> theirs = ProcessUser(process.get());
  std::vector<BYTE> mine = ProcessUser(::GetCurrentProcess());
  return SidOf(theirs) != nullptr && SidOf(mine) != nullptr &&
         ::EqualSid(SidOf(theirs), SidOf(mine));
}

bool IsOwnedByCurrentUser(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  LocalMemory<void> owned(descriptor);
  std::vector<BYTE> mine = ProcessUser(::GetCurrentProcess());
  return owner != nullptr && SidOf(mine) != nullptr && ::EqualSid(owner, SidOf(mine));
}

HandOverAnswer ReadHandOverAnswer(bool sent, DWORD error, DWORD_PTR answer) {
  if (!sent) {
    return error == ERROR_ACCESS_DENIED ? HandOverAnswer::kDenied : HandOverAnswer::kNoAnswer;
  }
  switch (answer) {
    case static_cast<DWORD_PTR>(kSecondStartTaken):
      return HandOverAnswer::kTaken;
    case 0:
      return HandOverAnswer::kUnknown;
    default:
      return HandOverAnswer::kRefused;
  }
}

bool IsHostWindowOf(HWND window, DWORD process_id) {
  DWORD owner = 0;
  if (window == nullptr || ::GetWindowThreadProcessId(window, &owner) == 0 || owner != process_id) {
    return false;
  }
  wchar_t class_name[ARRAYSIZE(kHostWindowClass) + 1] = L"";
  ::GetClassNameW(window, class_name, ARRAYSIZE(class_name));
  return wcscmp(class_name, kHostWindowClass) == 0;
}
