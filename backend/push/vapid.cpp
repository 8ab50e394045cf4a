/*
 * Signs and verifies ES256 signatures and builds the web push VAPID token and Authorization
 * header. OpenSSL works with DER-encoded signatures, while JSON Web Signatures carry a raw 64-byte
 * r||s. es256_sign converts OpenSSL's DER output into that raw form, and es256_verify converts it
 * back before checking. vapid_token signs the base64url header and claims with es256_sign, and
 * vapid_authorization adds the key's public point.
 */
#include "vapid.h"

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include "base64url.h"
#include "ec_key.h"

namespace quillet::push {

namespace {

// Deleter that frees the digest context on every throw and early return.
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdFree>;

}  // namespace

std::string es256_sign(EVP_PKEY* key, std::string_view data) {
  MdCtx ctx(EVP_MD_CTX_new());
  size_t len = 0;
  // With a null output buffer, EVP_DigestSign only reports the maximum DER length in len.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("signing failed");
  std::string der(len, '\0');
  // This second call writes the DER signature and sets len to its actual size, which can be
  // smaller than the first estimate.
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("signing failed");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // Only len bytes are parsed, so any unused tail of der is ignored.
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(len));
  if (!sig) throw std::runtime_error("signing failed");
  std::string raw(64, '\0');
  // Left-pads r and s to 32 bytes each, so s always starts at offset 32; for example, a 31-byte r
  // gets one leading zero.
  bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32) == 32 &&
            BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!ok) throw std::runtime_error("signing failed");
  return raw;
}

bool es256_verify(EVP_PKEY* key, std::string_view data, std::string_view signature) {
  // Only the raw 64-byte form is accepted, so a DER signature returns false.
  if (signature.size() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return false;
  }
  unsigned char* der = nullptr;
  // i2d_ECDSA_SIG allocates der, which OPENSSL_free releases after verifying.
  int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (der_len <= 0) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), der, size_t(der_len), reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

std::string vapid_token(EVP_PKEY* key, std::string_view audience, std::string_view subject, std::int64_t expires_at) {
  const nlohmann::json header = {{"typ", "JWT"}, {"alg", "ES256"}};
  const nlohmann::json claims = {{"aud", audience}, {"exp", expires_at}, {"sub", subject}};
  // The signature covers exactly this string: the base64url header, a dot, then the base64url
  // claims.
  std::string signing_input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(es256_sign(key, signing_input));
}

std::string vapid_authorization(EVP_PKEY* key, std::string_view audience, std::string_view subject,
                                std::int64_t expires_at) {
  return "vapid t=" + vapid_token(key, audience, subject, expires_at) + ", k=" + base64url_encode(public_point(key));
}

}  // namespace quillet::push
