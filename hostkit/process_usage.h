#pragma once

#include <windows.h>

#include <cstdint>

namespace orvell {

// What a process holds, as far as Wine can tell: kernel handles (from the
// system's handle table; the per-process count is not kept by Wine), private
// memory (anonymous resident bytes, Wine's page-file usage; its PrivateUsage
// is always 0) and processor time.
struct ProcessUsage {
  uint32_t handles = 0;
  uint64_t private_bytes = 0;
  uint64_t working_set = 0;
  uint64_t cpu_100ns = 0;  // user and kernel time
};

ProcessUsage UsageOf(HANDLE process, DWORD process_id);

}  // namespace orvell
