#pragma once

#include <windows.h>

// Points this program's imports elsewhere, so that a test or a benchmark sees
// exactly what the host code hands to the system. The host code itself is
// unchanged.

// The address of `module`!`name` as this process has it.
template <typename Function>
Function* ExportOf(const wchar_t* module, const char* name) {
  return reinterpret_cast<Function*>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

// Points this program's import whose slot holds `from` at `to`; false when
// no slot holds `from`.
inline bool ReplaceImport(void* from, void* to) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    for (auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
         thunk->u1.Function != 0; ++thunk) {
      if (reinterpret_cast<void*>(thunk->u1.Function) != from) {
        continue;
      }
      DWORD old_protection;
      VirtualProtect(&thunk->u1.Function, sizeof(void*), PAGE_READWRITE, &old_protection);
      thunk->u1.Function = reinterpret_cast<ULONG_PTR>(to);
      VirtualProtect(&thunk->u1.Function, sizeof(void*), old_protection, &old_protection);
      return true;
    }
  }
  return false;
}
