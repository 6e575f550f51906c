#pragma once

// The application icon; the window class and the tray icon load it by number.
#define IDI_APP_ICON 101
