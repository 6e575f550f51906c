/*
 * Reads and writes the current user's start-at-sign-in registry values for the tests: the Run
 * value as a string and Windows' StartupApproved entry as raw bytes. KeyWriteDenied swaps a key's
 * DACL for one that lets this user only read the key and change its DACL, and keeps the old DACL
 * for its destructor to write back.
 */
#include "startup_registry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host_contract.h"

namespace orvell {

std::optional<std::wstring> RunValue() {
  wchar_t value[1024];
  // RegGetValueW takes the size in bytes, here 2048; a longer value fails the call and gives
  // nullopt, just as a missing one does.
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kWindowsRunKey, kRunValueName, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

std::optional<std::vector<BYTE>> ApprovedEntry() {
  std::vector<BYTE> entry(64);
  DWORD size = static_cast<DWORD>(entry.size());
  if (RegGetValueW(HKEY_CURRENT_USER, kWindowsStartupApprovedKey, kRunValueName, RRF_RT_REG_BINARY,
                   nullptr, entry.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Shrinks the 64-byte buffer to the bytes actually read, so a 4-byte entry compares equal to a
  // 4-byte vector.
  entry.resize(size);
  return entry;
}

void SwitchOffInWindowsList() {
  std::vector<BYTE> entry(12, 0);
  // An odd first byte means switched off; bytes 1 to 3 stay zero and bytes 4 to 11 take the
  // FILETIME.
  entry[0] = 3;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  memcpy(entry.data() + 4, &now, sizeof(now));
  SetApprovedEntry(entry);
}

void SetApprovedEntry(const std::vector<BYTE>& entry) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kWindowsStartupApprovedKey, kRunValueName,
                            REG_BINARY, entry.data(), static_cast<DWORD>(entry.size())),
            ERROR_SUCCESS);
}

std::vector<std::vector<BYTE>> ApprovedEntriesOfEveryChoice() {
  std::vector<std::vector<BYTE>> entries;
  for (BYTE first = 0; first < 8; ++first) {
    std::vector<BYTE> entry(12, 0xFF);
    entry[0] = first;
    entries.push_back(entry);
  }
  entries.push_back({3});
  entries.push_back({2});
  entries.push_back({5, 0, 0, 0});
  entries.push_back({4, 1, 1, 1});
  return entries;
}

KeyWriteDenied::KeyWriteDenied(const wchar_t* path) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, READ_CONTROL | WRITE_DAC, &opened) !=
      ERROR_SUCCESS) {
    return;
  }
  key_.reset(opened);
  // The first call passes no buffer and only learns the size. If either call fails, saved_ is left
  // empty, applied_ stays false and the destructor writes nothing back.
  DWORD size = 0;
  RegGetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
  saved_.resize(size);
  if (size == 0 || RegGetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, saved_.data(), &size) !=
                       ERROR_SUCCESS) {
    saved_.clear();
    return;
  }
  HANDLE opened_token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened_token);
  UniqueHandle token(opened_token);
  BYTE user[256];
  DWORD user_size = sizeof(user);
  GetTokenInformation(token.get(), TokenUser, user, user_size, &user_size);
  PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  ACL* acl = reinterpret_cast<ACL*>(acl_.data());
  InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION);
  AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ | WRITE_DAC, sid);
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  // A present DACL whose one entry is this user, so every other account gets no access at all.
  SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
  applied_ = RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
}

KeyWriteDenied::~KeyWriteDenied() {
  if (!saved_.empty()) {
    RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, saved_.data());
  }
}

}  // namespace orvell
