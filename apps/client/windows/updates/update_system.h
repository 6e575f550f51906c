#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <wintrust.h>

#include <memory>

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
  X(L"crypt32.dll", CertNameToStrW)                  \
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

// Owners of the handles that these libraries hand out, one each, released
// through the bound functions. Nothing else releases one of them.

struct InternetDeleter {
  void operator()(HINTERNET handle) const { Sys().WinHttpCloseHandle(handle); }
};
// A WinHTTP session, connection or request.
using UniqueInternet = std::unique_ptr<void, InternetDeleter>;

struct CertificateDeleter {
  void operator()(PCCERT_CONTEXT certificate) const {
    Sys().CertFreeCertificateContext(certificate);
  }
};
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateDeleter>;

struct CngKeyDeleter {
  void operator()(BCRYPT_KEY_HANDLE key) const { Sys().BCryptDestroyKey(key); }
};
// A key imported into CNG.
using UniqueCngKey = std::unique_ptr<void, CngKeyDeleter>;

struct CngHashDeleter {
  void operator()(BCRYPT_HASH_HANDLE hash) const { Sys().BCryptDestroyHash(hash); }
};
// A hash under way in CNG.
using UniqueCngHash = std::unique_ptr<void, CngHashDeleter>;
