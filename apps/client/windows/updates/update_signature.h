#pragma once

#include <windows.h>

#include "update_system.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The update feed's signature: ECDSA on the curve P-256 over SHA-256 of the
// document's exact bytes, checked with Windows' CNG against the public keys
// built into the host.

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 of `bytes`; null only when CNG fails.
std::optional<Sha256Digest> Sha256Of(std::string_view bytes);

// SHA-256 of bytes given piece by piece.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  bool Add(const void* bytes, size_t size);
  // The digest of everything added; the hasher is spent afterwards.
  std::optional<Sha256Digest> Finish();

 private:
  UniqueCngHash hash_;
  bool failed_ = false;
};

// The signature as CNG takes it (r then s, 32 bytes each, big-endian) from
// the DER form that OpenSSL and most signing tools write:
//   SEQUENCE { INTEGER r, INTEGER s }, each a positive integer of at most 32
// bytes, minimally encoded. Null for anything else.
std::optional<std::array<uint8_t, 64>> RawP256Signature(const std::vector<uint8_t>& der);

// The built-in public keys.
class UpdateKeys {
 public:
  // The keys of `pem`: one or more "PUBLIC KEY" blocks (SubjectPublicKeyInfo
  // of a P-256 key, as `openssl ec -pubout` writes it). Null when a block is
  // malformed or of another kind of key; no blocks at all give no keys.
  static std::optional<UpdateKeys> FromPem(std::string_view pem);

  UpdateKeys(UpdateKeys&&) = default;
  UpdateKeys& operator=(UpdateKeys&&) = default;

  size_t size() const { return keys_.size(); }

  // True when one of the keys signed `document`; `der_signature` as above.
  bool Verify(std::string_view document, const std::vector<uint8_t>& der_signature) const;

 private:
  UpdateKeys() = default;

  std::vector<UniqueCngKey> keys_;
};
