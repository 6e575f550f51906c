#pragma once

#include <string>

// Starts `program` with `arguments` in `folder` as the desktop's shell starts
// what the user opens: from the shell's own process, so at the user's normal
// level even when this process runs as administrator, and outside this
// process's tree. False when no desktop shell takes the request (none runs,
// or it cannot be asked); nothing was started then. True means only that the
// shell took it: it may answer S_FALSE and start nothing, so a caller that
// must know looks for the process.
bool StartThroughTheShell(const std::wstring& program,
                          const std::wstring& arguments,
                          const std::wstring& folder);
