/*
 * Works out where updates come from and whether they run at all, from the build's built-in keys
 * and feed and the administrator's registry policy, then adds the program's path, its version and
 * the current time. ReadUpdateSettings reads the machine's and the user's policy values through
 * ReadPolicyNumber and ReadPolicyText and hands them to ApplyUpdatePolicy, which sets either a
 * feed address or a reason for being off. It then also turns updates off when the local
 * application data folder cannot be found.
 */
#include "update_policy.h"

#include <shlobj.h>

#include <vector>

#include "files.h"
#include "host_contract.h"
#include "native_handles.h"
#include "paths.h"
#include "update_keys.h"

namespace {

constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Orvell";
constexpr wchar_t kPolicyCheckValue[] = L"UpdateCheck";
constexpr wchar_t kPolicyFeedValue[] = L"UpdateFeed";
constexpr wchar_t kUpdatesFolderName[] = L"updates";

// Declared ahead because ReadPolicyNumber falls back to it when a value is not a DWORD.
std::optional<std::wstring> ReadPolicyText(HKEY root, const wchar_t* name);

// A number as a DWORD, or as a string of decimal digits (an administrator's
// template may store it either way); null for anything else.
std::optional<DWORD> ReadPolicyNumber(HKEY root, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // RegGetValueW restricted to RRF_RT_REG_DWORD fails on a string value, which sends the read on
  // to the text form below.
  if (::RegGetValueW(root, kPolicyKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
      ERROR_SUCCESS) {
    return value;
  }
  const std::optional<std::wstring> text = ReadPolicyText(root, name);
  // Ten digits hold any DWORD (4294967295 has ten), so a longer text is refused before it is
  // summed, and the 64-bit sum cannot overflow on ten digits.
  if (!text || text->empty() || text->size() > 10) {
    return std::nullopt;
  }
  uint64_t number = 0;
  for (wchar_t c : *text) {
    if (c < L'0' || c > L'9') {
      return std::nullopt;
    }
    number = number * 10 + static_cast<uint64_t>(c - L'0');
  }
  // Ten digits can still pass the DWORD range: "4294967296" sums to one more than the largest
  // DWORD and is refused.
  if (number > 0xFFFFFFFFull) {
    return std::nullopt;
  }
  return static_cast<DWORD>(number);
}

std::optional<std::wstring> ReadPolicyText(HKEY root, const wchar_t* name) {
  DWORD size = 0;
  // The first call only asks for the size in bytes, terminator included; a size under one wchar_t
  // leaves nothing to read.
  if (::RegGetValueW(root, kPolicyKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, kPolicyKey, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cut at the first null, so the terminator that RegGetValueW writes does not stay in the text.
  value.resize(::wcsnlen(value.c_str(), value.size()));
  return value;
}

std::wstring LocalAppDataFolder() {
  PWSTR path = nullptr;
  const HRESULT found =
      ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path);
  // The owner frees whatever SHGetKnownFolderPath allocated, on success or failure alike.
  CoTaskMemory<wchar_t> owned(path);
  return SUCCEEDED(found) && owned ? std::wstring(owned.get()) : std::wstring();
}

}  // namespace

void ApplyUpdatePolicy(const UpdatePolicy& policy,
                       const std::wstring& built_in_feed,
                       bool have_keys,
                       UpdateSettings* settings) {
  // Cleared first, so every branch below that turns updates off leaves no feed behind.
  settings->feed_url.clear();
  // The machine's value is used whenever it is present, whatever it says: HKLM UpdateCheck 1 with
  // HKCU 0 gives 1, and updates stay on.
  const std::optional<DWORD> check =
      policy.machine_check ? policy.machine_check : policy.user_check;
  const std::optional<std::wstring>& feed =
      policy.machine_feed ? policy.machine_feed : policy.user_feed;
  // Only zero switches off; any other number leaves the choice to the keys and the feed. A policy
  // that switches off is reported ahead of missing keys.
  if (check && *check == 0) {
    settings->off_reason = "Updates are switched off by policy.";
  } else if (!have_keys) {
    settings->off_reason = "This build of Orvell has no update keys, so updates are off.";
  } else if (feed && !feed->empty()) {
    settings->feed_url = *feed;
  } else if (!built_in_feed.empty()) {
    settings->feed_url = built_in_feed;
  } else {
    settings->off_reason = "This build of Orvell names no update feed, so updates are off.";
  }
}

UpdateSettings ReadUpdateSettings() {
  UpdateSettings settings;
  settings.keys_pem = kUpdatePublicKeys;
  // Whether the build has keys; they are read (and checked) at a check, off
  // the window's thread: the build has checked that the file holds keys.
  const bool have_keys = settings.keys_pem.find("-----BEGIN PUBLIC KEY-----") != std::string::npos;
  UpdatePolicy policy;
  policy.machine_check = ReadPolicyNumber(HKEY_LOCAL_MACHINE, kPolicyCheckValue);
  policy.user_check = ReadPolicyNumber(HKEY_CURRENT_USER, kPolicyCheckValue);
  policy.machine_feed = ReadPolicyText(HKEY_LOCAL_MACHINE, kPolicyFeedValue);
  policy.user_feed = ReadPolicyText(HKEY_CURRENT_USER, kPolicyFeedValue);
  ApplyUpdatePolicy(policy, kUpdateFeedAddress, have_keys, &settings);
  const std::wstring local = LocalAppDataFolder();
  if (!local.empty()) {
    settings.folder = JoinPath(JoinPath(local, kSettingsFolderName), kUpdatesFolderName);
  } else if (!settings.feed_url.empty()) {
    settings.feed_url.clear();
    settings.off_reason = "The local application data folder is unknown, so updates are off.";
  }
  settings.program = ExecutablePath();
  // A program without a readable version block runs as the default BundleVersion.
  settings.running = ProgramFileVersion(settings.program).value_or(BundleVersion{});
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  // 100-ns intervals since 1601; 11644473600 s from 1601 to 1970.
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // Integer division drops the fraction of a second.
  settings.now = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
  settings.loopback_http = kUpdateLoopbackHttp;
  return settings;
}

std::optional<BundleVersion> ProgramFileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> block(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  // VerQueryValueW with "\\" points `fixed` at the root VS_FIXEDFILEINFO inside `block`, so it is
  // read while the vector lives.
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) ||
      fixed == nullptr || fixed_size < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  // Each DWORD holds two 16-bit parts: a dwFileVersionMS of 0x00020003 gives major 2 and minor 3.
  return BundleVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                       HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}
