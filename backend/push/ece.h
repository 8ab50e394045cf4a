// Message encryption for web push (RFC 8291): one aes128gcm record (RFC 8188)
// that only the subscribing browser can read.
#pragma once

#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace quillet::push {

// Push services accept at least 4096 bytes of body; with the header and one
// record that leaves this much plaintext.
inline constexpr std::size_t kMaxPlaintext = 3993;

// `ua_public` is the subscription's p256dh (65 bytes), `auth_secret` its auth
// (16 bytes). Throws std::invalid_argument on bad keys or too long a text.
std::string encrypt_aes128gcm(std::string_view ua_public, std::string_view auth_secret, std::string_view plaintext);

// The same with the sender's one-time key pair and salt given (16 bytes), for
// checking against known answers.
std::string encrypt_aes128gcm(std::string_view ua_public, std::string_view auth_secret, std::string_view plaintext,
                              EVP_PKEY* as_key, std::string_view salt);

}  // namespace quillet::push
