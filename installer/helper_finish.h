#pragma once

#include <windows.h>

#include <string>

// Waits until the uninstaller, process `process_id`, has ended, however
// long it stays, then deletes FOLDER\uninstall.exe, and FOLDER when that
// leaves it empty. A HelperResult.
int Finish(DWORD process_id, const std::wstring& folder);

// Waits until process `process_id` has ended, then deletes `file` and its
// folder when that leaves it empty: the copy of itself that the uninstaller
// makes in the temporary folder, and runs, when it is started directly.
// Only a file inside the temporary folder goes. A HelperResult.
int Forget(DWORD process_id, const std::wstring& file);

// Has the command processor delete this program a moment after it has
// ended; only a copy in the temporary folder goes.
void DeleteSelfOnceEnded();
