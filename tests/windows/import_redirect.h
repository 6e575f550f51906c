#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "import_table.h"

// A seam for in-process tests: points this program's import of a system
// function at a replacement, so a test sees exactly what the host code hands
// to the system. The host code itself is unchanged.

// Redirects the import of `module`!`name`; returns the original, or null (and
// fails the test) when this program does not import it.
template <typename Function>
Function* RedirectImport(const wchar_t* module, const char* name, Function* replacement) {
  Function* original = ExportOf<Function>(module, name);
  if (!ReplaceImport(reinterpret_cast<void*>(original), reinterpret_cast<void*>(replacement))) {
    ADD_FAILURE() << "no import of " << name << " to redirect";
    return nullptr;
  }
  return original;
}

// Undoes RedirectImport.
template <typename Function>
void RestoreImport(const wchar_t* module, const char* name, Function* replacement) {
  EXPECT_TRUE(ReplaceImport(reinterpret_cast<void*>(replacement),
                            reinterpret_cast<void*>(ExportOf<Function>(module, name))))
      << "no redirected import of " << name;
}
