// A start of the host reduced to its claim on the record, for tests that
// need many starts at one instant or a holder that ends without giving the
// record up.
//
//   claim_probe SETTINGS_PATH READY START THEN
//
// Releases the semaphore READY, waits for the event START ("-": neither),
// then makes one attempt to take the record. THEN is "crash" (end at once
// with the record kept, as a crashed host leaves it) or the name of an event
// to wait for while holding it. Exit code 0: took the record; 1: did not.

#include <windows.h>

#include <string>

#include "host_instance.h"
#include "host_record.h"
#include "native_handles.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    return 2;
  }
  HostInstance instance(argv[1]);
  const std::wstring ready = argv[2];
  const std::wstring start = argv[3];
  const std::wstring then = argv[4];
  if (ready != L"-") {
    UniqueHandle semaphore(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, ready.c_str()));
    ReleaseSemaphore(semaphore.get(), 1, nullptr);
  }
  if (start != L"-") {
    UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, start.c_str()));
    WaitForSingleObject(event.get(), 30000);
  }
  if (!instance.TryTakeForTesting()) {
    return 1;
  }
  if (then == L"crash") {
    ExitProcess(0);
  }
  UniqueHandle done(OpenEventW(SYNCHRONIZE, FALSE, then.c_str()));
  WaitForSingleObject(done.get(), 30000);
  return 0;
}
