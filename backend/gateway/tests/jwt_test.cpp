/*
 * Checks the base64url codec, signing and verifying tokens with a shared secret, and
 * resolve_token. resolve_token turns a bearer value into an identity or an error code: an empty
 * value or the publishable key gives the anonymous role, and a verified token gives its subject
 * and role. jwt_verify reports why a token fails through JwtError.
 */
#include <gtest/gtest.h>

#include "jwt.h"

using namespace quillet::gateway;

namespace {
const std::string kSecret = "0123456789abcdef0123456789abcdef-test-secret";

Config config() {
  Config c;
  c.jwt_secret = kSecret;
  c.publishable_key = "sb_publishable_test";
  return c;
}
}  // namespace

TEST(Base64Url, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    auto enc = base64url_encode(bytes);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(base64url_decode(enc), bytes);
    // char(i * 37 + 200) varies the bytes through high and low values, and lengths 0 to 39 cover
    // every remainder modulo three.
    bytes += char(i * 37 + 200);
  }
}

// Lengths 1 and 5 leave one character over a multiple of four, which cannot carry a whole byte;
// padding, + and / belong to the other alphabet.
TEST(Base64Url, RefusesForeignCharactersAndBadLengths) {
  for (std::string bad : {"ab+c", "ab/c", "abc=", "a", "abcde", "ab c", "Zh"})
    EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Jwt, SignedTokenVerifiesAndKeepsClaims) {
  nlohmann::json claims = {{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}};
  auto token = jwt_sign(claims, kSecret);
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
  // 1999 is one second before exp, the last moment the token is still accepted.
  auto r = jwt_verify(token, kSecret, 1999);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.claims, claims);
}

TEST(Jwt, RefusesTamperedExpiredAndForeignTokens) {
  auto token = jwt_sign({{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}}, kSecret);
  auto dot = token.find('.');
  // Same header and signature, different payload.
  std::string forged = token.substr(0, dot + 1) +
                       base64url_encode(R"({"sub":"u2","role":"authenticated","exp":2000})") +
                       token.substr(token.rfind('.'));
  std::string none_alg =
      base64url_encode(R"({"alg":"none","typ":"JWT"})") + token.substr(dot, token.rfind('.') - dot) + ".";
  // A now equal to exp already counts as expired. The forged token keeps the original signature
  // over a new payload. The none header is refused for its algorithm rather than its empty
  // signature. A fourth part or a bad character in a part is malformed, and a token with no exp is
  // refused as expired.
  struct Case {
    std::string token, secret;
    std::int64_t now;
    JwtError want;
  } cases[] = {
      {token, kSecret, 2000, JwtError::expired},
      {token, "another secret entirely, 32+ chars", 1000, JwtError::bad_signature},
      {forged, kSecret, 1000, JwtError::bad_signature},
      {none_alg, kSecret, 1000, JwtError::bad_algorithm},
      {"not-a-jwt", kSecret, 1000, JwtError::malformed},
      {token + ".x", kSecret, 1000, JwtError::malformed},
      {"e30.e30.!!", kSecret, 1000, JwtError::malformed},
      {jwt_sign({{"sub", "u1"}}, kSecret), kSecret, 1000, JwtError::expired},  // no exp at all
  };
  for (const auto& c : cases) EXPECT_EQ(jwt_verify(c.token, c.secret, c.now).error, c.want) << c.token;
}

TEST(Identity, PublishableKeyAndNoTokenAreAnonymous) {
  auto cfg = config();
  for (std::string t : {"", "sb_publishable_test"}) {
    auto r = resolve_token(t, cfg, 1000);
    ASSERT_TRUE(r.identity);
    EXPECT_TRUE(r.identity->anonymous());
    EXPECT_EQ(r.identity->claims_json, R"({"role":"anon"})");
  }
}

TEST(Identity, UserTokenGivesSubjectAndRole) {
  auto cfg = config();
  auto token = jwt_sign(
      {{"sub", "u1"}, {"role", "authenticated"}, {"email", "a@b.c"}, {"session_id", "s1"}, {"exp", 5000}}, kSecret);
  auto r = resolve_token(token, cfg, 1000);
  ASSERT_TRUE(r.identity);
  EXPECT_EQ(r.identity->role, "authenticated");
  EXPECT_EQ(r.identity->sub, "u1");
  EXPECT_EQ(r.identity->email, "a@b.c");
  EXPECT_EQ(r.identity->session_id, "s1");
}

TEST(Identity, RefusesRolesOutsideTheApiAndExpiredTokens) {
  auto cfg = config();
  struct Case {
    nlohmann::json claims;
    std::string code;
  } cases[] = {
      {{{"sub", "u1"}, {"role", "postgres"}, {"exp", 5000}}, "PGRST301"},
      {{{"sub", "u1"}, {"role", "service_role"}, {"exp", 5000}}, "PGRST301"},
      {{{"role", "authenticated"}, {"exp", 5000}}, "PGRST301"},
      {{{"sub", "u1"}, {"role", "authenticated"}, {"exp", 10}}, "PGRST303"},
  };
  // postgres and service_role are refused like a token with no sub, all with PGRST301. Only an exp
  // before now gives PGRST303, and none of them yields an identity.
  for (const auto& c : cases) {
    auto r = resolve_token(jwt_sign(c.claims, kSecret), cfg, 1000);
    EXPECT_FALSE(r.identity) << c.claims;
    EXPECT_EQ(r.code, c.code) << c.claims;
  }
}
