/*
 * Converts between bytes and unpadded base64url text by streaming bits through a small
 * accumulator: encoding moves 8 bits in and 6 out, and decoding does the reverse. Each decode call
 * rebuilds the reverse lookup of the alphabet.
 */
#include "base64url.h"

#include <array>
#include <cstdint>

namespace quillet::push {

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Only the lowest 13 bits of acc are ever read, so bits shifted off the top of the 32 do no
    // harm.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
    }
  }
  // The leftover 2 or 4 bits are padded with zeros on the right; for example the one byte "M"
  // gives "T" and then "Q".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) value[static_cast<unsigned char>(kAlphabet[i])] = int(i);
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    int v = value[c];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xff));
    }
  }
  // A lone trailing character carries less than a byte.
  if (bits >= 6) return std::nullopt;
  return out;
}

}  // namespace quillet::push
