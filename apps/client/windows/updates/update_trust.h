#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

// What the updater trusts: the feed's signature against the keys built in,
// and Authenticode, whether a program file carries a valid signature and of
// the same publisher as the running host. Behind an interface, beside the
// fetcher's, so that the updater runs in process without a signed program;
// production's checks them with Windows (SystemUpdateTrust).
class UpdateTrust {
 public:
  virtual ~UpdateTrust() = default;

  // True when one of the public keys in `keys_pem` signed `document`
  // (`signature` in DER, as update_signature.h reads it).
  virtual bool FeedSigned(const std::string& keys_pem,
                          const std::string& document,
                          const std::string& signature) = 0;

  // True when the file at `path` carries a valid Authenticode signature.
  virtual bool ProgramSigned(const std::wstring& path) = 0;

  // Null when the file open on `file` (at `path`) carries a valid
  // Authenticode signature whose signer has the same subject as the signer
  // of `reference` (the running orvell.exe). Else a short English sentence.
  virtual std::optional<std::string> SamePublisher(HANDLE file,
                                                   const std::wstring& path,
                                                   const std::wstring& reference) = 0;
};

// Windows' own checks: CNG and WinVerifyTrust.
std::shared_ptr<UpdateTrust> SystemUpdateTrust();
