#pragma once

#include <windows.h>

#include <string>

// Waits (at most a minute) until the uninstaller, process `process_id`, has
// ended, then deletes FOLDER\uninstall.exe, and FOLDER when that leaves it
// empty. A HelperResult.
int Finish(DWORD process_id, const std::wstring& folder);

// Has the command processor delete this program a moment after it has
// ended; only a copy in the temporary folder goes.
void DeleteSelfOnceEnded();
