#include "update_trust.h"

#include "update_signature.h"
#include "update_system.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>

namespace {

// Verifies the Authenticode signature of the file (`file` when given, else
// opened by `path`); the signer's certificate on success, else the code
// that WinVerifyTrust gave (in `status`).
UniqueCertificate VerifiedSigner(HANDLE file, const std::wstring& path, LONG* status) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof(file_info);
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation is not asked for: it would reach the network on the path of
  // an install and fail behind some proxies; the publisher and the hash in
  // the signed feed already pin the file.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  *status = Sys().WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  UniqueCertificate signer;
  if (*status == ERROR_SUCCESS) {
    CRYPT_PROVIDER_DATA* provider = Sys().WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer_data =
        provider ? Sys().WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer_data != nullptr && signer_data->csCertChain > 0 &&
        signer_data->pasCertChain[0].pCert != nullptr) {
      signer.reset(Sys().CertDuplicateCertificateContext(signer_data->pasCertChain[0].pCert));
    } else {
      *status = TRUST_E_NO_SIGNER_CERT;
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  Sys().WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return signer;
}

// "0x800B0100"
std::string StatusText(LONG status) {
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
                                              const std::wstring& reference) {
  LONG status = 0;
  UniqueCertificate own = VerifiedSigner(nullptr, reference, &status);
  if (!own) {
    return std::string(
        "This copy of Orvell carries no valid signature, so no update can be "
        "checked against it.");
  }
  UniqueCertificate signer = VerifiedSigner(file, path, &status);
  if (!signer) {
    return status == TRUST_E_NOSIGNATURE || status == TRUST_E_SUBJECT_FORM_UNKNOWN
               ? std::string("The downloaded setup program is not signed.")
               : "The downloaded setup program's signature is not valid (" + StatusText(status) +
                     ").";
  }
  if (!Sys().CertCompareCertificateName(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        &own->pCertInfo->Subject, &signer->pCertInfo->Subject)) {
    return std::string("The downloaded setup program is signed by another publisher.");
  }
  return std::nullopt;
}

class SystemTrust : public UpdateTrust {
 public:
  bool FeedSigned(const std::string& keys_pem,
                  const std::string& document,
                  const std::string& signature) override {
    std::optional<UpdateKeys> keys = UpdateKeys::FromPem(keys_pem);
    return keys && keys->Verify(document, std::vector<uint8_t>(signature.begin(), signature.end()));
  }

  bool ProgramSigned(const std::wstring& path) override { return CarriesValidSignature(path); }

  std::optional<std::string> SamePublisher(HANDLE file,
                                           const std::wstring& path,
                                           const std::wstring& reference) override {
    return CheckSamePublisher(file, path, reference);
  }
};

}  // namespace

std::shared_ptr<UpdateTrust> SystemUpdateTrust() {
  return std::make_shared<SystemTrust>();
}
