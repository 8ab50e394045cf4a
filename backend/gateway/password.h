// Password hashing (bcrypt through libcrypt) and random tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::gateway {

// A bcrypt hash ("$2b$<cost>$...") with a fresh random salt; nullopt if the
// system refuses (e.g. no randomness).
std::optional<std::string> hash_password(std::string_view password, int cost);
// Constant-time check of `password` against a stored hash.
bool verify_password(std::string_view password, const std::string& stored_hash);
// Why a new password is refused, or empty when it is acceptable.
std::string password_problem(std::string_view password);

// `bytes` random bytes from the system's CSPRNG, base64url encoded.
std::string random_token(std::size_t bytes = 32);
// A random v4 UUID in lower case.
std::string random_uuid();
// A version-4-shaped UUID made of the first 16 of `bytes`.
std::string uuid_of(std::string_view bytes);
// Lower-case hex of SHA-256: how tokens are stored.
std::string token_hash(std::string_view token);

}  // namespace quillet::gateway
