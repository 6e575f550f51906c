#include "boundary.h"

#include <windows.h>

#include <cstdio>

void EndAtBoundary(const char* what) noexcept {
  std::fprintf(stderr, "orvell: ended by an unexpected error at a call from the system: %s\n",
               what != nullptr ? what : "");
  std::fflush(stderr);
  ::RaiseFailFastException(nullptr, nullptr, 0);
  // Not reached; if the fail-fast ever returns, the process ends all the same.
  // STATUS_FAIL_FAST_EXCEPTION, as the fail-fast itself ends it.
  ::TerminateProcess(::GetCurrentProcess(), 0xC0000602u);
  for (;;) {
  }
}

void EndAtBoundaryWith(const char* what, unsigned int exit_code) noexcept {
  std::fprintf(stderr, "orvell: ended by an unexpected error: %s\n", what != nullptr ? what : "");
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), exit_code);
  for (;;) {
  }
}
