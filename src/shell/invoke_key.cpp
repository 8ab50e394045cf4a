/*
 * Turns the process's 16 random bytes into the page's invoke key by Z85-encoding them. Each 4-byte
 * group becomes five characters of the alphabet, so 16 bytes give a 20-character key.
 */
#include "invoke_key.h"

#include <stdexcept>

namespace quillet::shell {

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85: length is not a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Reads the group big-endian: the bytes 01 02 03 04 give the word 0x01020304.
    std::uint32_t word = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                         (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char digits[5];
    // Fills the digits from the last one, so the most significant base-85 digit comes out first.
    // Five digits are enough because 85^5 is more than 2^32.
    for (int d = 4; d >= 0; --d) {
      digits[d] = kZ85Alphabet[word % 85];
      word /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

std::string make_invoke_key(const std::array<std::uint8_t, 16>& random_bytes) { return z85_encode(random_bytes); }

}  // namespace quillet::shell
