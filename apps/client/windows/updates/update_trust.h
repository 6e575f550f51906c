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
  // Authenticode signature, its chain to a root that Windows trusts and not
  // revoked as far as Windows' cache knows, whose signer is the publisher:
  // the subject `feed_publisher` names when the feed names one (as Windows
  // writes a name: "CN=..., O=..."), else the subject and the issuer of the
  // signer of `reference` (the running orvell.exe). Else a short English
  // sentence.
  virtual std::optional<std::string> SamePublisher(HANDLE file,
                                                   const std::wstring& path,
                                                   const std::wstring& reference,
                                                   const std::string& feed_publisher) = 0;
};

// Windows' own checks: CNG and WinVerifyTrust.
std::shared_ptr<UpdateTrust> SystemUpdateTrust();
