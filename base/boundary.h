#pragma once

#include <exception>
#include <utility>

// Where Windows or the engine library calls into our code (a window
// procedure, an engine callback, a channel handler) no exception may pass:
// it would unwind through frames that know nothing of C++ exceptions, which
// is undefined. One that reaches such a boundary ends the process there,
// predictably: a line on standard error, then a fail-fast, which Windows
// reports as a crash of this program (STATUS_FAIL_FAST_EXCEPTION,
// 0xC0000602, its exit code).

// Writes `what` to standard error and ends the process at once.
[[noreturn]] void EndAtBoundary(const char* what) noexcept;

// Writes `what` to standard error and ends the process at once with
// `exit_code`, for a program whose caller reads its exit code (the setup
// helper's, which has one of its own for this).
[[noreturn]] void EndAtBoundaryWith(const char* what, unsigned int exit_code) noexcept;

// Runs `body` and returns what it returns; an exception that it lets out
// ends the process.
template <typename Body>
auto CallAtBoundary(Body&& body) noexcept -> decltype(std::forward<Body>(body)()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    EndAtBoundary(error.what());
  } catch (...) {
    EndAtBoundary("an exception of an unknown type");
  }
}

// A program's entry: runs `body` and returns its exit code; an exception that
// it lets out ends the process with `exit_code`, never with a code that
// means something else to the program's caller.
template <typename Body>
int RunAtBoundaryEndingWith(unsigned int exit_code, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    EndAtBoundaryWith(error.what(), exit_code);
  } catch (...) {
    EndAtBoundaryWith("an exception of an unknown type", exit_code);
  }
}
