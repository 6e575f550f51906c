/*
 * Samples a process's resource use: its handle count comes from scanning the system-wide handle
 * table for entries owned by the process id, memory counters and summed kernel and user time from
 * the process handle. Each figure stays 0 when its query fails, so a caller sees zero rather than
 * an error.
 */
#include "process_usage.h"

#include <psapi.h>

#include <vector>

namespace orvell {

namespace {

struct HandleEntry {
  ULONG owner_pid;
  BYTE object_type;
  BYTE flags;
  USHORT value;
  PVOID object;
  ULONG access;
};

struct HandleTable {
  ULONG count;
  HandleEntry handles[1];
};

constexpr ULONG kSystemHandleInformation = 16;

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

uint32_t HandlesOf(DWORD process_id) {
  // Resolved once per process; when ntdll lacks the export, every handle count is 0.
  static auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) {
    return 0;
  }
  std::vector<char> buffer(1 << 20);
  ULONG needed = 0;
  // Any nonzero status is taken as a too-small buffer, which is doubled from 1 MiB; the count
  // gives up as 0 once the buffer has reached 64 MiB.
  while (query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
               &needed) != 0) {
    if (buffer.size() >= (1u << 26)) {
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  uint32_t count = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    count += table->handles[i].owner_pid == process_id;
  }
  return count;
}

uint64_t Ticks(const FILETIME& time) {
  // Joins the two 32-bit halves into one count of 100 ns ticks; for example high 1 and low 5 give
  // 4294967301.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

ProcessUsage UsageOf(HANDLE process, DWORD process_id) {
  ProcessUsage usage;
  usage.handles = HandlesOf(process_id);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
    usage.private_bytes = counters.PagefileUsage;
    usage.working_set = counters.WorkingSetSize;
  }
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    // Kernel 2 s (20,000,000 ticks) plus user 1 s (10,000,000) gives 30,000,000.
    usage.cpu_100ns = Ticks(kernel) + Ticks(user);
  }
  return usage;
}

}  // namespace orvell
