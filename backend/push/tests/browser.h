// What a browser does with a push body: the decryption written out step by
// step, independent of the sender's code but for the key agreement.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "ec_key.h"

namespace quillet::push {

// HMAC-SHA-256 of data under key, 32 bytes; used below both as HKDF extract and as single-block
// expand.
inline std::string hmac(std::string_view key, std::string data) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
       &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

inline std::string decrypt_as_browser(const std::string& body, EVP_PKEY* ua_key, std::string_view auth) {
  // The smallest body is a 16-byte salt, a 4-byte record size, a 1-byte key id length, a 65-byte
  // point, and one plaintext byte plus the 16-byte tag.
  EXPECT_GE(body.size(), 16u + 4 + 1 + 65 + 17);
  std::string salt = body.substr(0, 16);
  // The key id length follows the salt and record size; the record size itself is never read.
  std::size_t idlen = static_cast<unsigned char>(body[20]);
  std::string as_public = body.substr(21, idlen);
  std::string sealed = body.substr(21 + idlen);
  Pkey as = p256_public_from_point(as_public);
  std::string ua_public = public_point(ua_key);
  // HKDF with the auth secret as salt over the shared secret, expanded with the key info: the
  // receiver's point, then the sender's, then the 0x01 block counter.
  std::string ikm =
      hmac(hmac(auth, ecdh(ua_key, as.get())), std::string("WebPush: info") + '\0' + ua_public + as_public + '\x01');
  // The body's salt then extracts the key from which the content key and nonce are expanded, cut
  // to 16 and 12 bytes.
  std::string prk = hmac(salt, ikm);
  std::string cek = hmac(prk, std::string("Content-Encoding: aes128gcm") + '\0' + '\x01').substr(0, 16);
  std::string nonce = hmac(prk, std::string("Content-Encoding: nonce") + '\0' + '\x01').substr(0, 12);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(sealed.size() - 16, '\0');
  int n = 0, tail = 0;
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, reinterpret_cast<const unsigned char*>(cek.data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(sealed.data()), int(sealed.size() - 16));
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + sealed.size() - 16);
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1)
    return "<authentication failed>";
  // Strip the padding back to the last-record delimiter.
  std::size_t end = out.find_last_not_of('\0');
  // Trailing zeros are padding. The last nonzero byte must be the 0x02 delimiter, which is cut off
  // too; an empty or all-zero record fails.
  if (end == std::string::npos || out[end] != '\x02') return "<bad padding>";
  return out.substr(0, end);
}

}  // namespace quillet::push
