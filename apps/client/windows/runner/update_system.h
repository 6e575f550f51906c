#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <wintrust.h>

// The functions of Windows' network and crypto libraries that updates use,
// bound at their first use: loading those libraries costs a start some 15 ms
// (more under Wine), and nothing of them is needed before the first check.
// Loaded from the system folder only.

#define ORVELL_UPDATE_SYSTEM_FUNCTIONS(X)            \
  X(L"bcrypt.dll", BCryptOpenAlgorithmProvider)      \
  X(L"bcrypt.dll", BCryptCreateHash)                 \
  X(L"bcrypt.dll", BCryptHashData)                   \
  X(L"bcrypt.dll", BCryptFinishHash)                 \
  X(L"bcrypt.dll", BCryptDestroyHash)                \
  X(L"bcrypt.dll", BCryptImportKeyPair)              \
  X(L"bcrypt.dll", BCryptVerifySignature)            \
  X(L"bcrypt.dll", BCryptDestroyKey)                 \
  X(L"crypt32.dll", CryptStringToBinaryA)            \
  X(L"crypt32.dll", CertDuplicateCertificateContext) \
  X(L"crypt32.dll", CertFreeCertificateContext)      \
  X(L"crypt32.dll", CertCompareCertificateName)      \
  X(L"wintrust.dll", WinVerifyTrust)                 \
  X(L"wintrust.dll", WTHelperProvDataFromStateData)  \
  X(L"wintrust.dll", WTHelperGetProvSignerFromChain) \
  X(L"winhttp.dll", WinHttpOpen)                     \
  X(L"winhttp.dll", WinHttpCloseHandle)              \
  X(L"winhttp.dll", WinHttpSetTimeouts)              \
  X(L"winhttp.dll", WinHttpSetOption)                \
  X(L"winhttp.dll", WinHttpCrackUrl)                 \
  X(L"winhttp.dll", WinHttpConnect)                  \
  X(L"winhttp.dll", WinHttpOpenRequest)              \
  X(L"winhttp.dll", WinHttpSendRequest)              \
  X(L"winhttp.dll", WinHttpReceiveResponse)          \
  X(L"winhttp.dll", WinHttpQueryHeaders)             \
  X(L"winhttp.dll", WinHttpQueryAuthSchemes)         \
  X(L"winhttp.dll", WinHttpSetCredentials)           \
  X(L"winhttp.dll", WinHttpReadData)

struct UpdateSystem {
#define ORVELL_UPDATE_SYSTEM_MEMBER(library, name) decltype(&::name) name = nullptr;
  ORVELL_UPDATE_SYSTEM_FUNCTIONS(ORVELL_UPDATE_SYSTEM_MEMBER)
#undef ORVELL_UPDATE_SYSTEM_MEMBER
  // True when every function above was found.
  bool complete = false;
};

// The functions, bound at the first call (thread-safe). Callers that run
// on a system that may lack them check `complete` first.
const UpdateSystem& Sys();
