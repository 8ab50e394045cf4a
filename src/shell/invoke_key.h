// The key every command from the page must carry: Z85 (ZeroMQ RFC 32) of 16
// random bytes, made once per process and never stored.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quillet::shell {

inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Encodes a multiple of 4 bytes, each 32-bit big-endian word as five
// characters, most significant digit first. Throws std::invalid_argument
// for other lengths.
std::string z85_encode(std::span<const std::uint8_t> bytes);

std::string make_invoke_key(const std::array<std::uint8_t, 16>& random_bytes);

}  // namespace quillet::shell
