/*
 * Checks the signatures an update depends on: the feed's ECDSA signature against the built-in
 * keys, a program file's Authenticode signature, and whether the downloaded setup program has the
 * running program's publisher or the one the feed names. WinVerifyTrust runs in VerifyOnce;
 * VerifiedSigner asks again without revocation when the cache cannot answer, and
 * CheckSamePublisher compares the two signers' certificates. SystemTrust puts these behind the
 * UpdateTrust interface, and SystemUpdateTrust hands out a new one on each call.
 */
#include "update_trust.h"

#include "update_signature.h"
#include "update_system.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>

#include "text.h"

namespace {

// Verifies the Authenticode signature of the file (`file` when given, else
// opened by `path`), the chain to a trusted root included, and with
// `revocation` whether a certificate of the chain is revoked, from what
// Windows has cached only (no fetch on the path of an install); the
// signer's certificate on success, else the code that WinVerifyTrust gave
// (in `status`).
UniqueCertificate VerifyOnce(HANDLE file, const std::wstring& path, bool revocation, LONG* status) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof(file_info);
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = revocation ? WTD_REVOKE_WHOLECHAIN : WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  // VERIFY keeps the provider's state in hWVTStateData, so the signer can be read after the call;
  // the CLOSE call below releases it.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT leaves the root out of the revocation check; without
  // revocation no cache flag is set.
  data.dwProvFlags = revocation
                         ? WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT
                         : WTD_REVOCATION_CHECK_NONE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  *status = Sys().WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  UniqueCertificate signer;
  if (*status == ERROR_SUCCESS) {
    CRYPT_PROVIDER_DATA* provider = Sys().WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer_data =
        provider ? Sys().WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    // Element 0 of the chain is the signer's own certificate; a success without it becomes
    // TRUST_E_NO_SIGNER_CERT, so success is never returned without a certificate.
    if (signer_data != nullptr && signer_data->csCertChain > 0 &&
        signer_data->pasCertChain[0].pCert != nullptr) {
      // Duplicated because the chain belongs to the state that the CLOSE call frees; the copy
      // lives on in `signer`.
      signer.reset(Sys().CertDuplicateCertificateContext(signer_data->pasCertChain[0].pCert));
    } else {
      *status = TRUST_E_NO_SIGNER_CERT;
    }
  }
  // Runs whatever the result, so any state that the VERIFY call kept is released.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  Sys().WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return signer;
}

// As VerifyOnce, revocation asked of the cache: a certificate known to be
// revoked fails; one whose status the cache does not hold passes on its
// chain (the hash in the signed feed pins the file all the same).
UniqueCertificate VerifiedSigner(HANDLE file, const std::wstring& path, LONG* status) {
  UniqueCertificate signer = VerifyOnce(file, path, true, status);
  // These three codes mean the cache could not tell whether a certificate is revoked;
  // CRYPT_E_REVOKED is not among them, so a known revocation still fails.
  if (!signer && (*status == CRYPT_E_REVOCATION_OFFLINE || *status == CRYPT_E_NO_REVOCATION_CHECK ||
                  *status == CERT_E_REVOCATION_FAILURE)) {
    signer = VerifyOnce(file, path, false, status);
  }
  return signer;
}

// A certificate name as Windows writes it: "CN=..., O=...".
std::string NameText(const CERT_NAME_BLOB& name) {
  CERT_NAME_BLOB copy = name;
  const DWORD type = CERT_X500_NAME_STR;
  // Called without a buffer, CertNameToStrW returns the length in characters with the terminator,
  // so 1 is an empty name.
  const DWORD length = Sys().CertNameToStrW(X509_ASN_ENCODING, &copy, type, nullptr, 0);
  if (length <= 1) {
    return std::string();
  }
  std::wstring text(length, L'\0');
  Sys().CertNameToStrW(X509_ASN_ENCODING, &copy, type, text.data(), length);
  // Drops the terminator counted in `length`.
  text.resize(length - 1);
  return Utf8FromWide(text);
}

// "0x800B0100"
std::string StatusText(LONG status) {
  // "0x", eight hex digits and the terminator take 11 of the 16 chars.
  char text[16];
  ::wsprintfA(text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

bool CarriesValidSignature(const std::wstring& path) {
  LONG status = 0;
  return VerifiedSigner(nullptr, path, &status) != nullptr;
}

std::optional<std::string> CheckSamePublisher(HANDLE file,
                                              const std::wstring& path,
                                              const std::wstring& reference,
                                              const std::string& feed_publisher) {
  LONG status = 0;
  // The running program is opened by its path; if it is not validly signed there is no publisher
  // to compare with, and no update passes.
  UniqueCertificate own = VerifiedSigner(nullptr, reference, &status);
  if (!own) {
    return std::string(
        "This copy of Orvell carries no valid signature, so no update can be "
        "checked against it.");
  }
  // The setup program is checked through the caller's handle, so the signature judged is that of
  // the bytes behind that handle.
  UniqueCertificate signer = VerifiedSigner(file, path, &status);
  if (!signer) {
    if (status == TRUST_E_NOSIGNATURE || status == TRUST_E_SUBJECT_FORM_UNKNOWN) {
      return std::string("The downloaded setup program is not signed.");
    }
    if (status == CRYPT_E_REVOKED) {
      return std::string("The downloaded setup program's certificate is revoked.");
    }
    return "The downloaded setup program's signature is not valid (" + StatusText(status) + ").";
  }
  // With no publisher named by the feed, both subject and issuer must match the running program's;
  // with one named, only the signer's subject text must equal it exactly, in CertNameToStrW's
  // "CN=..., O=..." form.
  const bool same = feed_publisher.empty()
                        ? Sys().CertCompareCertificateName(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                           &own->pCertInfo->Subject,
                                                           &signer->pCertInfo->Subject) &&
                              Sys().CertCompareCertificateName(
                                  X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &own->pCertInfo->Issuer,
                                  &signer->pCertInfo->Issuer)
                        : NameText(signer->pCertInfo->Subject) == feed_publisher;
  if (!same) {
    return "The downloaded setup program is signed by another publisher (" +
           NameText(signer->pCertInfo->Subject) + ", issued by " +
           NameText(signer->pCertInfo->Issuer) + ").";
  }
  return std::nullopt;
}

class SystemTrust : public UpdateTrust {
 public:
  bool FeedSigned(const std::string& keys_pem,
                  const std::string& document,
                  const std::string& signature) override {
    // The keys are parsed again on each call; PEM that fails to parse fails the check.
    std::optional<UpdateKeys> keys = UpdateKeys::FromPem(keys_pem);
    // The bytes of the signature string are taken as the DER signature.
    return keys && keys->Verify(document, std::vector<uint8_t>(signature.begin(), signature.end()));
  }

  bool ProgramSigned(const std::wstring& path) override { return CarriesValidSignature(path); }

  std::optional<std::string> SamePublisher(HANDLE file,
                                           const std::wstring& path,
                                           const std::wstring& reference,
                                           const std::string& feed_publisher) override {
    return CheckSamePublisher(file, path, reference, feed_publisher);
  }
};

}  // namespace

std::shared_ptr<UpdateTrust> SystemUpdateTrust() {
  return std::make_shared<SystemTrust>();
}
