/*
 * Checks Z85 encoding against fixed vectors, including the last alphabet digit and a carry into
 * the next. It also checks that byte counts not divisible by four are refused, and that invoke
 * keys made from sixteen random bytes are twenty characters drawn from the Z85 alphabet.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "shell/invoke_key.h"

namespace quillet::shell {
namespace {

TEST(Z85, KnownVectors) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},  // ZeroMQ RFC 32
      {std::vector<std::uint8_t>(16, 0x00), "00000000000000000000"},
      {std::vector<std::uint8_t>(16, 0xFF), "%nSc0%nSc0%nSc0%nSc0"},
      {{0x00, 0x00, 0x00, 0x54}, "0000#"},  // 84, the last digit of the alphabet
      {{0x00, 0x00, 0x00, 0x55}, "00010"},  // 85 carries into the next digit
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(z85_encode(c.bytes), c.text);
}

TEST(Z85, RejectsLengthsNotAMultipleOfFour) {
  // Z85 maps each four bytes to five characters, so any other multiple throws; sixteen bytes give
  // twenty.
  for (std::size_t n : {1u, 2u, 3u, 5u, 15u}) {
    std::vector<std::uint8_t> bytes(n, 1);
    EXPECT_THROW(z85_encode(bytes), std::invalid_argument) << n;
  }
}

TEST(InvokeKey, RandomKeysAreTwentyAlphabetCharacters) {
  // A fixed seed makes the 500 keys the same on every run.
  std::mt19937 rng(12345);
  for (int i = 0; i < 500; ++i) {
    std::array<std::uint8_t, 16> bytes;
    for (auto& b : bytes) b = std::uint8_t(rng());
    std::string key = make_invoke_key(bytes);
    ASSERT_EQ(key.size(), 20u);
    for (char c : key) ASSERT_NE(kZ85Alphabet.find(c), std::string_view::npos) << key;
  }
}

}  // namespace
}  // namespace quillet::shell
