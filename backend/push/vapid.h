// Application server identification for web push (RFC 8292): an ES256-signed
// token naming the push service's origin, sent with the sender's public key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace quillet::push {

// Raw r||s (64 bytes) over SHA-256, as JSON Web Signatures carry ES256.
std::string es256_sign(EVP_PKEY* key, std::string_view data);
bool es256_verify(EVP_PKEY* key, std::string_view data, std::string_view signature);

// The signed token for `audience` (the endpoint's origin, e.g.
// "https://push.example.net"), valid until `expires_at` (Unix seconds; at
// most 24 hours ahead), with `subject` as the sender's contact.
std::string vapid_token(EVP_PKEY* key, std::string_view audience, std::string_view subject, std::int64_t expires_at);

// The Authorization header: "vapid t=<token>, k=<public key, base64url>".
std::string vapid_authorization(EVP_PKEY* key, std::string_view audience, std::string_view subject,
                                std::int64_t expires_at);

}  // namespace quillet::push
