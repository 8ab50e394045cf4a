/*
 * Encrypts one web push message. An ECDH secret between a sender key and the subscription's public
 * point is combined with the auth secret and a salt through HMAC-SHA-256, giving a 16-byte content
 * key and a 12-byte nonce. The text is sealed with AES-128-GCM, and the body is the record header
 * followed by the sealed record. The three-argument overload supplies a fresh key pair and a
 * random salt for each message.
 */
#include "ece.h"

#include <memory>
#include <stdexcept>

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "ec_key.h"

namespace quillet::push {

namespace {

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[32];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            out, &len))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

// HKDF-Expand for at most one block of output.
std::string expand(std::string_view prk, std::string info, std::size_t length) {
  info.push_back('\x01');
  return hmac_sha256(prk, info).substr(0, length);
}

std::string aes128gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  // GCM adds no padding, so the ciphertext is as long as the text and the 16-byte tag goes right
  // after it.
  std::string out(plaintext.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                              int(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), o + n, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + n + tail) == 1;
  if (!ok) throw std::runtime_error("encryption failed");
  return out;
}

}  // namespace

std::string encrypt_aes128gcm(std::string_view ua_public, std::string_view auth_secret, std::string_view plaintext,
                              EVP_PKEY* as_key, std::string_view salt) {
  if (auth_secret.size() != 16) throw std::invalid_argument("the subscription's auth secret is not 16 bytes");
  if (salt.size() != 16) throw std::invalid_argument("the salt is not 16 bytes");
  if (plaintext.size() > kMaxPlaintext) throw std::invalid_argument("the message is too long for one push");
  Pkey ua;
  try {
    ua = p256_public_from_point(ua_public);
  } catch (const std::exception&) {
    throw std::invalid_argument("the subscription's public key is not a P-256 point");
  }
  std::string as_public = public_point(as_key);
  std::string shared = ecdh(as_key, ua.get());

  // The info is the label, a zero byte, then the subscriber's point before the sender's; the order
  // of the two points is part of the derivation.
  std::string key_info = std::string("WebPush: info") + '\0';
  key_info.append(ua_public).append(as_public);
  // The inner HMAC, keyed by the auth secret, is an HKDF extract step; the salt then keys a second
  // extract over its output.
  std::string ikm = expand(hmac_sha256(auth_secret, shared), key_info, 32);
  std::string prk = hmac_sha256(salt, ikm);
  std::string cek = expand(prk, std::string("Content-Encoding: aes128gcm") + '\0', 16);
  std::string nonce = expand(prk, std::string("Content-Encoding: nonce") + '\0', 12);

  // One record, the last: the text, then the delimiter 2 and no padding.
  std::string record(plaintext);
  record.push_back('\x02');
  std::string sealed = aes128gcm_seal(cek, nonce, record);

  // The header is the salt, the record size as 4 big-endian bytes, one length byte and the
  // sender's 65-byte point as key id, 86 bytes in all; with kMaxPlaintext, 3993 + 1 delimiter + 16
  // tag + 86 gives exactly 4096.
  std::string body(salt);
  const std::uint32_t rs = 4096;
  for (int shift : {24, 16, 8, 0}) body.push_back(char((rs >> shift) & 0xff));
  body.push_back(char(as_public.size()));
  body.append(as_public).append(sealed);
  return body;
}

std::string encrypt_aes128gcm(std::string_view ua_public, std::string_view auth_secret, std::string_view plaintext) {
  Pkey as_key = generate_p256();
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random bytes");
  return encrypt_aes128gcm(ua_public, auth_secret, plaintext, as_key.get(),
                           std::string_view(reinterpret_cast<char*>(salt), sizeof salt));
}

}  // namespace quillet::push
