#pragma once

#include <windows.h>

#include <string>

// Asks every running host started from FOLDER\orvell.exe to end as "退出"
// does and waits, at most `timeout_ms`, until all are gone. Writes
// `state_file`: "shown" or "hidden" for each host that ended. A HelperResult.
int EndHosts(const std::wstring& folder, DWORD timeout_ms, const std::wstring& state_file);

// Starts FOLDER\orvell.exe with `arguments` through the desktop's shell, or
// as a child where there is none. A HelperResult.
int StartProgram(const std::wstring& folder, const std::wstring& arguments);

// Starts FOLDER\orvell.exe again for the hosts that EndHosts ended: shown
// when one of them was. A HelperResult.
int StartAgain(const std::wstring& folder, const std::wstring& state_file);

// True when this process runs elevated (as administrator).
bool Elevated();
