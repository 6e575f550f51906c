// A setup program as the updater starts one ("/S /UpdateResult=FILE"): it
// writes the exit code it ends with to FILE, as the real one does, and ends
// with the code named in the environment (ORVELL_FAKE_SETUP_CODE, else 0).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t code_text[16] = L"0";
  ::GetEnvironmentVariableW(L"ORVELL_FAKE_SETUP_CODE", code_text, 16);
  const int code = _wtoi(code_text);
  const std::wstring result_switch = L"/UpdateResult=";
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument.compare(0, result_switch.size(), result_switch) == 0) {
      FILE* file = _wfopen(argument.substr(result_switch.size()).c_str(), L"w");
      if (file != nullptr) {
        std::fprintf(file, "%d", code);
        std::fclose(file);
      }
    }
  }
  return code;
}
