/*
 * Windows entry point: the whole run is RunHost's, and so is the exit code.
 */
#include <windows.h>

#include "host_main.h"

int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t*, _In_ int) {
  return RunHost();
}
