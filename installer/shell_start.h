#pragma once

#include <string>

// Starts `program` with `arguments` in `folder` as the desktop's shell starts
// what the user opens: from the shell's own process, so at the user's normal
// level even when this process runs as administrator, and outside this
// process's tree. False when no desktop shell takes the request (none runs,
// or it cannot be asked); nothing was started then.
bool StartThroughTheShell(const std::wstring& program,
                          const std::wstring& arguments,
                          const std::wstring& folder);
