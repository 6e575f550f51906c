#include "host_instance.h"

#include <aclapi.h>

#include <cstdint>
#include <cwchar>
#include <vector>

#include "host_contract.h"
#include "host_record.h"
#include "paths.h"

namespace {

constexpr const wchar_t kRecordPrefix[] = L"Local\\OrvellHost-";

// How long a later start waits for a host that is starting (no window yet)
// or ending; a host starts and ends within a second or two.
constexpr DWORD kWaitForOwnerMs = 10000;
constexpr DWORD kPollMs = 10;
// How long the running host's window is given to answer "show".
constexpr UINT kAnswerMs = 3000;

constexpr ULONGLONG kProcessIdMask = 0xFFFFFFFFULL;

LONG64 Load(volatile LONG64* value) {
  return ::InterlockedCompareExchange64(value, 0, 0);
}

DWORD ProcessIdOf(LONG64 owner) {
  return static_cast<DWORD>(static_cast<ULONGLONG>(owner) & kProcessIdMask);
}

// False only when no process runs under `process_id` any more.
bool ProcessRuns(DWORD process_id) {
  UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, process_id));
  if (!process) {
    return ::GetLastError() != ERROR_INVALID_PARAMETER;
  }
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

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

// A security descriptor owned by the current user whose list grants that
// user, and no one else, every right. Empty when the user cannot be found.
class UserOnlySecurity {
 public:
  UserOnlySecurity() : user_(ProcessUser(::GetCurrentProcess())) {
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

  SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

// Called by TryTake between reading the record's owner and taking it; empty
// in the program.
void (*claim_seam)() = nullptr;

}  // namespace

void SetClaimSeamForTesting(void (*seam)()) {
  claim_seam = seam;
}

HostInstance::HostInstance(const std::wstring& settings_path)
    : name_(settings_path.empty() ? std::wstring() : HostRecordName(settings_path)) {}

HostInstance::~HostInstance() {
  Release();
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

HostInstance::Open HostInstance::OpenRecord() {
  if (record_) {
    return Open::kOpened;
  }
  UserOnlySecurity security;
  UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, security.attributes(),
                                            PAGE_READWRITE, 0, sizeof(Record), name_.c_str()));
  if (!mapping) {
    // A record made by a host at a higher access level (started as
    // administrator) is there but closed to this process.
    return ::GetLastError() == ERROR_ACCESS_DENIED ? Open::kDenied : Open::kNone;
  }
  // The name is predictable: a record that another account made first (one
  // open to everyone) would collect this user's starts. Only a record owned
  // by this user is used.
  if (::GetLastError() == ERROR_ALREADY_EXISTS && !IsOwnedByCurrentUser(mapping.get())) {
    return Open::kDenied;
  }
  UniqueMappedView<Record> record(static_cast<Record*>(
      ::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Record))));
  if (!record) {
    return Open::kNone;
  }
  mapping_ = std::move(mapping);
  record_ = std::move(record);
  return Open::kOpened;
}

bool HostInstance::TakeFrom(LONG64 seen) {
  const ULONGLONG claims = (static_cast<ULONGLONG>(seen) >> 32) + 1;
  const LONG64 mine = static_cast<LONG64>((claims << 32) | ::GetCurrentProcessId());
  // One compare-and-swap decides: of any number of starts at the same
  // moment exactly one takes the record.
  if (::InterlockedCompareExchange64(&record_->owner, mine, seen) != seen) {
    return false;
  }
  ::InterlockedExchange64(&record_->window, 0);
  ::InterlockedExchange64(&record_->created, static_cast<LONG64>(CurrentProcessCreated()));
  ::InterlockedExchange64(&record_->published, mine);
  claim_ = mine;
  return true;
}

bool HostInstance::TryTake() {
  if (!record_ && OpenRecord() != Open::kOpened) {
    return false;
  }
  if (claim_ != 0) {
    return Load(&record_->owner) == claim_;
  }
  const LONG64 seen = Load(&record_->owner);
  const DWORD holder = ProcessIdOf(seen);
  if (holder != 0) {
    if (Load(&record_->published) == seen) {
      HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(Load(&record_->window)));
      // A holder without a window yet is still starting; one whose window
      // is not a host window of its own is no host (another program wrote
      // the record).
      if (IsRecordedProcess(holder, static_cast<ULONGLONG>(Load(&record_->created))) &&
          (window == nullptr || IsHostWindowOf(window, holder))) {
        return false;
      }
    } else if (ProcessRuns(holder)) {
      return false;  // it took the record a moment ago and is still filling it in
    }
  }
  if (claim_seam != nullptr) {
    claim_seam();
  }
  return TakeFrom(seen);
}

HostInstance::Outcome HostInstance::Claim(const std::vector<uint8_t>& hand_over, bool background) {
  if (name_.empty()) {
    return Outcome::kHost;
  }
  switch (OpenRecord()) {
    case Open::kOpened:
      break;
    case Open::kNone:
      return Outcome::kHost;  // no way to meet other hosts: run as the only one
    case Open::kDenied:
      return Outcome::kUnreachable;
  }
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (TryTake()) {
      return Outcome::kHost;
    }
    const LONG64 seen = Load(&record_->owner);
    const DWORD holder = ProcessIdOf(seen);
    HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(Load(&record_->window)));
    if (holder != 0 && Load(&record_->published) == seen && IsHostWindowOf(window, holder)) {
      // Nothing of this start goes to a process of another user.
      if (!RunsAsCurrentUser(holder)) {
        return Outcome::kUnreachable;
      }
      // The user started this process, so it may hand the foreground on.
      ::AllowSetForegroundWindow(holder);
      COPYDATASTRUCT data{};
      data.dwData = kSecondStartData;
      data.cbData = static_cast<DWORD>(hand_over.size());
      data.lpData = const_cast<uint8_t*>(hand_over.data());
      DWORD_PTR answer = 0;
      const bool sent =
          ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                SMTO_ABORTIFHUNG, kAnswerMs, &answer) != 0;
      const HandOverAnswer read = ReadHandOverAnswer(sent, sent ? 0 : ::GetLastError(), answer);
      if (read == HandOverAnswer::kDenied) {
        return Outcome::kUnreachable;
      }
      // A host gives the record up when it begins to end, before anything
      // slow, and takes no start from then on: one that still holds it and
      // took the start has it, and one that still holds it without taking
      // it (no answer, or a refusal) counts as not responding.
      if (::IsWindow(window) && Load(&record_->owner) == seen) {
        switch (read) {
          case HandOverAnswer::kTaken:
            return Outcome::kHandedOver;
          case HandOverAnswer::kUnknown:
            return background ? Outcome::kOlderHost : ShowOlderHost(window);
          default:
            return Outcome::kNotResponding;
        }
      }
    }
    if (::GetTickCount() - start >= kWaitForOwnerMs) {
      return Outcome::kNotResponding;
    }
    ::Sleep(kPollMs);
  }
}

HostInstance::Outcome HostInstance::ShowOlderHost(HWND window) {
  // The tray menu's "显示主界面", which every host understands.
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(window, WM_COMMAND, kMenuShowMainWindow, 0, SMTO_ABORTIFHUNG, kAnswerMs,
                            &answer) != 0) {
    return Outcome::kOlderHost;
  }
  return ::GetLastError() == ERROR_ACCESS_DENIED ? Outcome::kUnreachable : Outcome::kNotResponding;
}

void HostInstance::Publish(HWND window) {
  if (claim_ != 0 && Load(&record_->owner) == claim_) {
    ::InterlockedExchange64(&record_->window,
                            static_cast<LONG64>(reinterpret_cast<intptr_t>(window)));
  }
}

void HostInstance::Release() {
  if (claim_ == 0) {
    return;
  }
  // The count stays, so the next claim is a new value again.
  const LONG64 released = static_cast<LONG64>(static_cast<ULONGLONG>(claim_) & ~kProcessIdMask);
  ::InterlockedCompareExchange64(&record_->owner, released, claim_);
  claim_ = 0;
}
