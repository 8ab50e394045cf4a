// P-256 keys through OpenSSL: the sender's long-lived signing key, the
// per-message keys of the encryption, and the subscriber's public point.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace quillet::push {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A fresh random key pair.
Pkey generate_p256();
// A key pair from its raw 32-byte private scalar and 65-byte public point.
Pkey p256_from_raw(std::string_view private_scalar, std::string_view public_point);
// A public key from its 65-byte uncompressed point; throws when the point is
// not on the curve.
Pkey p256_public_from_point(std::string_view public_point);
// The 65-byte uncompressed public point.
std::string public_point(EVP_PKEY* key);
// The shared secret of ECDH (32 bytes).
std::string ecdh(EVP_PKEY* own, EVP_PKEY* peer);

// The key as PEM (PKCS #8) and back; both throw on failure.
std::string private_pem(EVP_PKEY* key);
Pkey from_private_pem(std::string_view pem);

// Loads the key pair kept at `path`, or makes one and keeps it there (mode
// 0600, written whole or not at all). Throws with a message naming the path.
Pkey load_or_create_key(const std::string& path);

}  // namespace quillet::push
