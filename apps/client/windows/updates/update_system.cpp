#include "update_system.h"

#include <type_traits>

namespace {

UpdateSystem Bind() {
  UpdateSystem system;
  bool complete = true;
  auto bind = [&](const wchar_t* library, const char* name, auto& function) {
    HMODULE module = ::GetModuleHandleW(library);
    if (module == nullptr) {
      module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    FARPROC address = module ? ::GetProcAddress(module, name) : nullptr;
    // Through void*: the address is the function's, of the type it declares.
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        reinterpret_cast<void*>(address));
    complete = complete && address != nullptr;
  };
#define ORVELL_UPDATE_SYSTEM_BIND(library, name) bind(library, #name, system.name);
  ORVELL_UPDATE_SYSTEM_FUNCTIONS(ORVELL_UPDATE_SYSTEM_BIND)
#undef ORVELL_UPDATE_SYSTEM_BIND
  system.complete = complete;
  return system;
}

}  // namespace

const UpdateSystem& Sys() {
  // The libraries stay loaded for the process: their functions are kept.
  static const UpdateSystem system = Bind();
  return system;
}
