/*
 * Checks that the update feed was signed by one of the built-in P-256 keys. UpdateKeys::FromPem
 * turns PEM text into CNG public keys; Verify hashes the document with SHA-256 through
 * Sha256Hasher, turns the DER signature into CNG's raw r then s form with RawP256Signature, and
 * tries each key in turn. The CNG algorithm providers are opened on first use and then shared by
 * every hasher and key of the process, and every CNG and crypt32 call goes through the functions
 * that Sys() binds.
 */
#include "update_signature.h"

#include "update_system.h"

#include <wincrypt.h>

#include <cstring>

namespace {

// An NTSTATUS is a failure only when negative; zero and the informational values pass.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// The algorithm providers, opened once for the process (null when CNG does
// not have them).
BCRYPT_ALG_HANDLE Provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (!Succeeded(Sys().BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0))) {
    return nullptr;
  }
  return provider;
}

BCRYPT_ALG_HANDLE Sha256Provider() {
  // A function-local static, so the provider is opened once even with several threads; a failure
  // is kept as null and not tried again.
  static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_SHA256_ALGORITHM);
  return provider;
}

BCRYPT_ALG_HANDLE P256Provider() {
  static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_ECDSA_P256_ALGORITHM);
  return provider;
}

// SubjectPublicKeyInfo of a P-256 key up to its point:
//   SEQUENCE { SEQUENCE { OID ecPublicKey, OID prime256v1 },
//              BIT STRING (no unused bits) ...
// followed by the uncompressed point: 0x04, X, Y.
constexpr uint8_t kP256KeyInfoPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                          0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                          0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
// The X and Y coordinates, 32 bytes each.
constexpr size_t kP256PointBytes = 64;

constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";

std::optional<std::vector<uint8_t>> Base64Decoded(std::string_view text) {
  DWORD size = 0;
  // The first call, with no buffer, only learns the decoded size; the second fills the buffer, and
  // `size` is then cut to what was written.
  if (!Sys().CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                  nullptr, &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(size);
  if (!Sys().CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                  bytes.data(), &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// One DER INTEGER at `at` into `out` (32 bytes, big-endian); moves `at` past it.
bool ReadP256Integer(const std::vector<uint8_t>& der, size_t& at, uint8_t* out) {
  // Each INTEGER needs a tag and a one-byte length; a long-form length byte (0x81 and up) is over
  // 33 and fails the test below.
  if (at + 2 > der.size() || der[at] != 0x02) {
    return false;
  }
  const size_t length = der[at + 1];
  at += 2;
  // 33 bytes is the most a 32-byte value takes: a 0x00 ahead of a first byte of 0x80 or more.
  if (length == 0 || length > 33 || at + length > der.size()) {
    return false;
  }
  const uint8_t* value = der.data() + at;
  at += length;
  if (value[0] & 0x80) {
    return false;  // negative
  }
  size_t skip = 0;
  if (value[0] == 0x00) {
    // A leading zero only where the next byte would read as a sign.
    if (length == 1 || !(value[1] & 0x80)) {
      return false;  // zero, or not minimal
    }
    skip = 1;
  }
  const size_t digits = length - skip;
  if (digits > 32) {
    return false;
  }
  std::memset(out, 0, 32);
  // Shorter values are right-aligned with zeros in front: a 31-byte r fills out[1] to out[31] and
  // out[0] stays zero.
  std::memcpy(out + (32 - digits), value + skip, digits);
  return true;
}

}  // namespace

std::optional<Sha256Digest> Sha256Of(std::string_view bytes) {
  Sha256Hasher hasher;
  if (!hasher.Add(bytes.data(), bytes.size())) {
    return std::nullopt;
  }
  return hasher.Finish();
}

Sha256Hasher::Sha256Hasher() {
  BCRYPT_ALG_HANDLE provider = Sha256Provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  // A missing provider or a failed BCryptCreateHash leaves the hasher failed, so Add and Finish
  // report failure without calling CNG.
  failed_ = provider == nullptr ||
            !Succeeded(Sys().BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0));
  hash_.reset(hash);
}

Sha256Hasher::~Sha256Hasher() = default;

bool Sha256Hasher::Add(const void* bytes, size_t size) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  while (!failed_ && size > 0) {
    // BCryptHashData takes a ULONG length, so large inputs go in pieces of at most 0x40000000
    // bytes; a failure ends the loop and stays.
    const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    failed_ = !Succeeded(Sys().BCryptHashData(hash_.get(), const_cast<uint8_t*>(at), piece, 0));
    at += piece;
    size -= piece;
  }
  return !failed_;
}

std::optional<Sha256Digest> Sha256Hasher::Finish() {
  Sha256Digest digest{};
  if (failed_ || !Succeeded(Sys().BCryptFinishHash(hash_.get(), digest.data(),
                                                   static_cast<ULONG>(digest.size()), 0))) {
    failed_ = true;
    return std::nullopt;
  }
  // A finished CNG hash takes no more data, so the hasher is marked spent on success as well, and
  // later Add or Finish calls fail.
  failed_ = true;
  return digest;
}

std::optional<std::array<uint8_t, 64>> RawP256Signature(const std::vector<uint8_t>& der) {
  // Short-form lengths only: the whole is at most 2 + 2 * (2 + 33) bytes.
  if (der.size() < 8 || der[0] != 0x30 || der[1] != der.size() - 2) {
    return std::nullopt;
  }
  std::array<uint8_t, 64> raw{};
  size_t at = 2;
  // `at` must end on the last byte: nothing may follow s.
  if (!ReadP256Integer(der, at, raw.data()) || !ReadP256Integer(der, at, raw.data() + 32) ||
      at != der.size()) {
    return std::nullopt;
  }
  return raw;
}

// static
std::optional<UpdateKeys> UpdateKeys::FromPem(std::string_view pem) {
  UpdateKeys keys;
  size_t at = 0;
  // Each BEGIN marker from `at` on starts one key; a BEGIN without a later END, or any block that
  // fails, voids the whole set, and text outside the markers is ignored.
  while ((at = pem.find(kPemBegin, at)) != std::string_view::npos) {
    const size_t body = at + kPemBegin.size();
    const size_t end = pem.find(kPemEnd, body);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    at = end + kPemEnd.size();
    std::optional<std::vector<uint8_t>> der = Base64Decoded(pem.substr(body, end - body));
    // A P-256 key is exactly the 27-byte prefix and the 64-byte point, 91 bytes; another curve or
    // kind of key fails the size or the prefix.
    if (!der || der->size() != sizeof(kP256KeyInfoPrefix) + kP256PointBytes ||
        std::memcmp(der->data(), kP256KeyInfoPrefix, sizeof(kP256KeyInfoPrefix)) != 0) {
      return std::nullopt;
    }
    std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + kP256PointBytes);
    // CNG's public blob: a header with the P-256 public magic and a key length of 32 bytes, then X
    // and Y exactly as they follow the 0x04 in the key info.
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof(header));
    std::memcpy(blob.data() + sizeof(header), der->data() + sizeof(kP256KeyInfoPrefix),
                kP256PointBytes);
    BCRYPT_KEY_HANDLE key = nullptr;
    if (P256Provider() == nullptr ||
        !Succeeded(Sys().BCryptImportKeyPair(P256Provider(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                             blob.data(), static_cast<ULONG>(blob.size()), 0))) {
      return std::nullopt;  // not a point on the curve
    }
    // From here the vector owns the handle, which is destroyed through BCryptDestroyKey.
    keys.keys_.emplace_back(key);
  }
  return keys;
}

bool UpdateKeys::Verify(std::string_view document,
                        const std::vector<uint8_t>& der_signature) const {
  // With no keys at all the loop below does not run and the result is false; a malformed signature
  // fails before any key is asked.
  std::optional<std::array<uint8_t, 64>> signature = RawP256Signature(der_signature);
  std::optional<Sha256Digest> digest = Sha256Of(document);
  if (!signature || !digest) {
    return false;
  }
  for (const UniqueCngKey& key : keys_) {
    // CNG is given the digest, not the document, and no padding info, as ECDSA takes it; the first
    // key that accepts ends the search.
    if (Succeeded(Sys().BCryptVerifySignature(key.get(), nullptr, digest->data(),
                                              static_cast<ULONG>(digest->size()), signature->data(),
                                              static_cast<ULONG>(signature->size()), 0))) {
      return true;
    }
  }
  return false;
}
