/*
 * Checks, hashes and verifies passwords with libcrypt's bcrypt, and makes random tokens, UUIDs and
 * hex SHA-256 digests. hash_password takes 16 random bytes from OpenSSL and turns them into a
 * "$2b$" setting at the given cost with crypt_gensalt_rn. It then hashes with crypt_r into a
 * zeroed crypt_data on the heap. verify_password reruns crypt_r with the stored hash as the
 * setting and compares the two results in constant time. The temporary copy of the password is
 * wiped after each use.
 */
#include "password.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "jwt.h"

namespace quillet::gateway {

namespace {
// bcrypt reads at most 72 bytes; longer passwords would silently share a hash
// with their first 72 bytes, so they are refused instead.
constexpr std::size_t kMaxPasswordBytes = 72;
constexpr std::size_t kMinPasswordChars = 8;

// Counts code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts as
// one. Malformed UTF-8 is not rejected.
std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
}  // namespace

std::string password_problem(std::string_view password) {
  // Characters are counted for the minimum and bytes for the maximum: eight "é" (16 bytes) pass,
  // while forty "é" (80 bytes) fail the byte limit.
  if (utf8_length(password) < kMinPasswordChars) return "Password should be at least 8 characters.";
  if (password.size() > kMaxPasswordBytes) return "Password should be at most 72 bytes long.";
  if (password.find('\0') != std::string_view::npos) return "Password must not contain a NUL character.";
  return {};
}

std::optional<std::string> hash_password(std::string_view password, int cost) {
  // A NUL would end the C string that crypt_r reads, so these checks are repeated here rather than
  // left to password_problem.
  if (password.find('\0') != std::string_view::npos || password.size() > kMaxPasswordBytes) return std::nullopt;
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  unsigned char rnd[16];
  if (RAND_bytes(rnd, sizeof rnd) != 1) return std::nullopt;
  if (!crypt_gensalt_rn("$2b$", cost, reinterpret_cast<const char*>(rnd), sizeof rnd, salt, sizeof salt))
    return std::nullopt;
  // crypt_data is large, so it lives on the heap; it is zeroed before first use.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  std::string pw(password);
  const char* out = crypt_r(pw.c_str(), salt, data.get());
  OPENSSL_cleanse(pw.data(), pw.size());
  // On failure libxcrypt returns null or a string starting with '*'.
  if (!out || out[0] == '*') return std::nullopt;
  return std::string(out);
}

bool verify_password(std::string_view password, const std::string& stored_hash) {
  if (stored_hash.empty() || password.find('\0') != std::string_view::npos) return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  std::string pw(password);
  // The stored hash acts as the setting, so its algorithm, cost and salt are reused, and the right
  // password reproduces the whole stored string.
  const char* out = crypt_r(pw.c_str(), stored_hash.c_str(), data.get());
  OPENSSL_cleanse(pw.data(), pw.size());
  if (!out || out[0] == '*') return false;
  std::size_t n = std::strlen(out);
  // CRYPTO_memcmp compares exactly n bytes, so the lengths must match first.
  return n == stored_hash.size() && CRYPTO_memcmp(out, stored_hash.data(), n) == 0;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(bytes)) != 1)
    throw std::runtime_error("no system randomness");
  // The default 32 bytes give 43 unpadded base64url characters.
  return base64url_encode(raw);
}

std::string random_uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no system randomness");
  return uuid_of(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

std::string uuid_of(std::string_view bytes) {
  if (bytes.size() < 16) throw std::invalid_argument("uuid_of needs 16 bytes");
  unsigned char b[16];
  std::memcpy(b, bytes.data(), 16);
  // Sets the version nibble to 4 and the variant bits to 10: an input byte 0xFF becomes 0x4F at
  // index 6 and 0xBF at index 8.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex groups, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

std::string token_hash(std::string_view token) {
  static const char* hex = "0123456789abcdef";
  // The 32-byte digest becomes 64 lower-case hex characters.
  std::string d = sha256(token), s;
  for (unsigned char c : d) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

}  // namespace quillet::gateway
