#pragma once

#include <string>

// What the setup program registers with the shell for the current user: the
// URL scheme of Orvell's links and the identity of its notifications, and
// the shortcut's part in the latter.

// Registers the link scheme and the notifications' identity for the
// installation in `folder`. False when a write fails.
bool RegisterWithShell(const std::wstring& folder);

// Removes what RegisterWithShell wrote, each part only while it belongs to
// the installation in `folder` (the scheme's command starts its program; the
// registration names its icon image). False when a removal fails.
bool UnregisterFromShell(const std::wstring& folder);

// Gives the shortcut at `link` the application user model ID. False when the
// shortcut cannot be opened or saved with it.
bool SetShortcutAppId(const std::wstring& link);
