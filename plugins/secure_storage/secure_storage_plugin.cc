// Keeps the application's secrets for the run of the process. Every value is
// sealed with the user's data-protection key before it is kept, so no secret
// is held in the clear, and nothing is written to disk.

#include "flutter_secure_storage_windows/flutter_secure_storage_windows_plugin.h"

#include <dpapi.h>
#include <windows.h>

#include <map>
#include <vector>

#include "../plugin_channel.h"
#include "native_handles.h"

namespace {

constexpr char kChannelName[] = "plugins.it_nomads.com/flutter_secure_storage";

using Bytes = std::vector<uint8_t>;

// Allocated once and never deleted, so the map stays usable to the very end of the process;
// nothing reads it from disk, and it starts empty on every run.
std::map<std::string, Bytes>& Store() {
  static std::map<std::string, Bytes>* store = new std::map<std::string, Bytes>();
  return *store;
}

// The data-protection functions, loaded on first use: loading their library
// at start would cost every run of the program, most of which keep no secret.
struct DataProtection {
  // Either pointer stays null when crypt32.dll or its export cannot be found; Seal and Unseal then
  // report failure instead of calling through it.
  decltype(&CryptProtectData) protect = nullptr;
  decltype(&CryptUnprotectData) unprotect = nullptr;
};

const DataProtection& Protection() {
  // Loaded once, by the first caller; the library handle is never released, so both pointers stay
  // valid for the life of the process.
  static const DataProtection functions = [] {
    DataProtection loaded;
    if (HMODULE crypt32 = LoadLibraryW(L"crypt32.dll")) {
      loaded.protect = reinterpret_cast<decltype(&CryptProtectData)>(
          reinterpret_cast<void*>(GetProcAddress(crypt32, "CryptProtectData")));
      loaded.unprotect = reinterpret_cast<decltype(&CryptUnprotectData)>(
          reinterpret_cast<void*>(GetProcAddress(crypt32, "CryptUnprotectData")));
    }
    return loaded;
  }();
  return functions;
}

bool Seal(const std::string& clear, Bytes* sealed) {
  DATA_BLOB in{static_cast<DWORD>(clear.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
  DATA_BLOB out{};
  // No entropy or description is passed, and CRYPTPROTECT_UI_FORBIDDEN keeps the call from
  // prompting; the sealed bytes are bound to the current user.
  if (!Protection().protect || !Protection().protect(&in, nullptr, nullptr, nullptr, nullptr,
                                                     CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return false;
  }
  LocalMemory<BYTE> owned(out.pbData);
  sealed->assign(out.pbData, out.pbData + out.cbData);
  return true;
}

bool Unseal(const Bytes& sealed, std::string* clear) {
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), const_cast<BYTE*>(sealed.data())};
  DATA_BLOB out{};
  if (!Protection().unprotect || !Protection().unprotect(&in, nullptr, nullptr, nullptr, nullptr,
                                                         CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return false;
  }
  LocalMemory<BYTE> owned(out.pbData);
  clear->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // Only the API's output buffer is wiped here; the clear copy placed in *clear goes back to the
  // caller.
  SecureZeroMemory(out.pbData, out.cbData);
  return true;
}

// The string stored under `name` in a map argument, or null.
const std::string* StringArgument(const flutter::MethodCall<flutter::EncodableValue>& call,
                                  const char* name) {
  const auto* arguments = call.arguments();
  // The result is null for a call with no arguments, with arguments that are not a map, with no
  // entry under name, or with an entry of another type.
  const auto* map = arguments ? std::get_if<flutter::EncodableMap>(arguments) : nullptr;
  if (map == nullptr) {
    return nullptr;
  }
  auto entry = map->find(flutter::EncodableValue(name));
  return entry == map->end() ? nullptr : std::get_if<std::string>(&entry->second);
}

void HandleCall(const flutter::MethodCall<flutter::EncodableValue>& call,
                std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  const std::string& method = call.method_name();
  auto& store = Store();
  if (method == "readAll") {
    flutter::EncodableMap all;
    for (const auto& [key, sealed] : store) {
      std::string clear;
      // One value that fails to unseal ends the whole call with an error, so no partial map is
      // sent.
      if (!Unseal(sealed, &clear)) {
        result->Error("unseal_failed", "A stored value could not be unsealed.");
        return;
      }
      all[flutter::EncodableValue(key)] = flutter::EncodableValue(std::move(clear));
    }
    result->Success(flutter::EncodableValue(std::move(all)));
    return;
  }
  if (method == "deleteAll") {
    store.clear();
    result->Success();
    return;
  }
  // readAll and deleteAll are answered above because they take no key; every method that reaches
  // the key check needs one.
  if (method != "write" && method != "read" && method != "delete" && method != "containsKey") {
    result->NotImplemented();
    return;
  }
  const std::string* key = StringArgument(call, "key");
  if (key == nullptr) {
    result->Error("bad_args", "key must be a string");
    return;
  }
  if (method == "write") {
    const std::string* value = StringArgument(call, "value");
    Bytes sealed;
    if (value == nullptr) {
      result->Error("bad_args", "value must be a string");
    } else if (!Seal(*value, &sealed)) {
      result->Error("seal_failed", "The value could not be sealed.");
    } else {
      // Writing a key that already exists replaces its sealed value.
      store[*key] = std::move(sealed);
      result->Success();
    }
  } else if (method == "read") {
    auto entry = store.find(*key);
    std::string clear;
    if (entry == store.end()) {
      // A missing key is a success with no value, which the other side receives as null.
      result->Success();
    } else if (!Unseal(entry->second, &clear)) {
      result->Error("unseal_failed", "The stored value could not be unsealed.");
    } else {
      result->Success(flutter::EncodableValue(std::move(clear)));
    }
  } else if (method == "delete") {
    // Deleting a key that is not held still succeeds.
    store.erase(*key);
    result->Success();
  } else {
    // Only containsKey reaches here; it answers whether the key is held without unsealing
    // anything.
    result->Success(flutter::EncodableValue(store.count(*key) != 0));
  }
}

}  // namespace

void FlutterSecureStorageWindowsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  // The channel name also serves as the user data that the messenger hands back with each message.
  PluginChannel<HandleCall>::Open(registrar, kChannelName);
}
