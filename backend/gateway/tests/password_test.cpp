/*
 * Checks password hashing and verification, the rules a new password must meet, and the random and
 * hashed tokens. Every expected value comes from the functions' outputs alone, with no stored
 * hashes.
 */
#include <gtest/gtest.h>

#include "password.h"

using namespace quillet::gateway;

TEST(Password, HashVerifiesOnlyTheSamePassword) {
  // A work factor of 4 keeps the test fast, and it shows up as "04" in the hash prefix that is
  // checked below.
  auto h = hash_password("correct horse", 4);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rfind("$2b$04$", 0), 0u);
  EXPECT_TRUE(verify_password("correct horse", *h));
  EXPECT_FALSE(verify_password("correct horsE", *h));
  EXPECT_FALSE(verify_password("", *h));
  // An empty stored hash must verify nothing rather than fail in some other way.
  EXPECT_FALSE(verify_password("correct horse", ""));
  // A fresh salt each time.
  EXPECT_NE(*h, *hash_password("correct horse", 4));
}

// The length rule counts characters, not bytes: seven two-byte letters are refused even though
// they make 14 bytes. The upper bound is 72, and an embedded NUL is refused.
TEST(Password, Rules) {
  struct Case {
    std::string password;
    bool ok;
  } cases[] = {
      {"1234567", false},
      {"12345678", true},
      {"ααααααα", false},  // 7 characters, 14 bytes
      {"αααααααα", true},
      {std::string(72, 'x'), true},
      {std::string(73, 'x'), false},  // bcrypt would ignore the rest
      {std::string("abcd\0efgh", 9), false},
  };
  for (const auto& c : cases) EXPECT_EQ(password_problem(c.password).empty(), c.ok) << c.password;
  EXPECT_EQ(password_problem("short"), "Password should be at least 8 characters.");
}

TEST(Tokens, RandomAndHashedAsHex) {
  EXPECT_NE(random_token(), random_token());
  // The token's text length is fixed by the byte count asked for: 32 gives 43 characters.
  EXPECT_EQ(random_token(32).size(), 43u);
  auto u = random_uuid();
  EXPECT_EQ(u.size(), 36u);
  // Index 14 is the first character of the third group of a UUID in its 8-4-4-4-12 layout. That
  // digit is the version, so these are version-4 UUIDs.
  EXPECT_EQ(u[14], '4');
  EXPECT_EQ(token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
