#include "host_instance.h"

#include <aclapi.h>

#include <cstdint>
#include <cwchar>
#include <vector>

#include "host_contract.h"
#include "host_record.h"
#include "paths.h"

namespace {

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
  GiveUpRecord();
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

void HostInstance::GiveUpRecord() {
  if (claim_ == 0) {
    return;
  }
  // The count stays, so the next claim is a new value again.
  const LONG64 released = static_cast<LONG64>(static_cast<ULONGLONG>(claim_) & ~kProcessIdMask);
  ::InterlockedCompareExchange64(&record_->owner, released, claim_);
  claim_ = 0;
}
