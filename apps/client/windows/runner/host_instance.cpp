#include "host_instance.h"

#include <cstdint>
#include <cstdio>

#include "flutter_window.h"
#include "folded_path.h"

namespace {

constexpr const wchar_t kRecordPrefix[] = L"Local\\OrvellHost-";

// How long a later start waits for a host that is still starting to have
// its window; a host starts within a fraction of a second.
constexpr DWORD kWaitForOwnerMs = 15000;
constexpr DWORD kPollMs = 10;
constexpr UINT kHandOverTimeoutMs = 5000;

// True when no process runs under `process_id` any more.
bool ProcessEnded(DWORD process_id) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) {
    return ::GetLastError() == ERROR_INVALID_PARAMETER;
  }
  bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

}  // namespace

HostInstance::HostInstance(const std::wstring& settings_path)
    : name_(settings_path.empty() ? std::wstring() : RecordName(settings_path)) {}

HostInstance::~HostInstance() {
  if (record_ != nullptr) {
    ::UnmapViewOfFile(record_);
  }
  if (mapping_ != nullptr) {
    ::CloseHandle(mapping_);
  }
}

// static
std::wstring HostInstance::RecordName(const std::wstring& settings_path) {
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

bool HostInstance::Claim() {
  if (name_.empty()) {
    return true;
  }
  const DWORD self = ::GetCurrentProcessId();
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < kWaitForOwnerMs) {
    if (mapping_ == nullptr) {
      mapping_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(Record), name_.c_str());
      if (mapping_ == nullptr) {
        return true;  // no way to meet other hosts: run as the only one
      }
      record_ = static_cast<Record*>(
          ::MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Record)));
      if (record_ == nullptr) {
        ::CloseHandle(mapping_);
        mapping_ = nullptr;
        return true;
      }
    }
    // Ownership goes by one compare-and-swap, so of any number of starts at
    // the same moment exactly one becomes the host.
    const DWORD owner = static_cast<DWORD>(record_->owner_process_id);
    if (owner == 0 || ProcessEnded(owner)) {
      if (static_cast<DWORD>(::InterlockedCompareExchange(
              &record_->owner_process_id, static_cast<LONG>(self), static_cast<LONG>(owner))) ==
          owner) {
        ::InterlockedExchange64(&record_->owner_window, 0);
        return true;
      }
      continue;
    }
    HWND window = reinterpret_cast<HWND>(
        static_cast<intptr_t>(::InterlockedCompareExchange64(&record_->owner_window, 0, 0)));
    if (HandOver(owner, window)) {
      return false;
    }
    ::Sleep(kPollMs);
  }
  std::fputs("orvell: another host of this settings file is starting and has no window yet\n",
             stderr);
  return false;
}

bool HostInstance::HandOver(DWORD owner, HWND window) {
  DWORD window_process = 0;
  if (window == nullptr || ::GetWindowThreadProcessId(window, &window_process) == 0 ||
      window_process != owner) {
    return false;
  }
  // The user started this process, so it may hand the foreground on.
  ::AllowSetForegroundWindow(owner);
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(window, WM_COMMAND, kMenuShowMainWindow, 0, SMTO_ABORTIFHUNG,
                        kHandOverTimeoutMs, &result);
  return true;
}

void HostInstance::Publish(HWND window) {
  if (record_ != nullptr) {
    ::InterlockedExchange64(&record_->owner_window,
                            static_cast<LONG64>(reinterpret_cast<intptr_t>(window)));
  }
}
