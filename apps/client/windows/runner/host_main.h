#pragma once

// The host's whole run: console, the check for a running host, the COM
// apartment, the window with its engine, and the message loop. Returns the
// process's exit code (see HostExitCode).
int RunHost();
