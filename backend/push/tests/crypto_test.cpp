// Web push encryption and signing, against the published example of RFC 8291
// and by decrypting and verifying as a browser and a push service would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base64url.h"
#include "ec_key.h"
#include "ece.h"
#include "vapid.h"
#include "browser.h"

namespace quillet::push {
namespace {

// Decodes test vectors, recording a failure and yielding an empty string rather than stopping the
// test.
std::string b64(std::string_view text) {
  auto bytes = base64url_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or("");
}

// RFC 8291, section 5 and appendix A.
const std::string kPlaintext = "When I grow up, I want to be a watermelon";
const char* kAsPrivate = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw";
const char* kAsPublic = "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8";
const char* kUaPrivate = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94";
const char* kUaPublic = "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
const char* kSalt = "DGv6ra1nlYgDCS1FRnbzlw";
const char* kAuth = "BTBZMqHH6r4Tts7J_aSIgg";
const char* kBody =
    "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_"
    "c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A_"
    "yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN";

TEST(PushCrypto, Base64UrlRoundTripsAndRejectsOtherAlphabets) {
  // Lengths 0 to 3 cover every remainder modulo 3, and the last case adds bytes above 0x7f.
  for (std::string s : {"", "a", "ab", "abc", "\xff\xfe\xfd\x00\x01"}) EXPECT_EQ(b64(base64url_encode(s)), s);
  // '-' and '_' stand where standard base64 uses '+' and '/', and no padding is written.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  // Padding is accepted on input, but the standard alphabet and a lone character are not.
  EXPECT_EQ(base64url_decode("AQ=="), std::string("\x01"));
  EXPECT_FALSE(base64url_decode("a+b/").has_value());
  EXPECT_FALSE(base64url_decode("A").has_value());
}

TEST(PushCrypto, EncryptsTheRfc8291ExampleExactly) {
  Pkey as = p256_from_raw(b64(kAsPrivate), b64(kAsPublic));
  EXPECT_EQ(public_point(as.get()), b64(kAsPublic));
  // Passing the sender key and salt fixes the otherwise random parts, so the output can be
  // compared byte for byte.
  std::string body = encrypt_aes128gcm(b64(kUaPublic), b64(kAuth), kPlaintext, as.get(), b64(kSalt));
  EXPECT_EQ(base64url_encode(body), kBody);
}

TEST(PushCrypto, TheBrowserDecryptsWhatIsSent) {
  Pkey ua = p256_from_raw(b64(kUaPrivate), b64(kUaPublic));
  // Decrypting the reference body with the receiver's private key checks decrypt_as_browser
  // itself.
  EXPECT_EQ(decrypt_as_browser(b64(kBody), ua.get(), b64(kAuth)), kPlaintext);

  // A fresh one-time key and salt each time: two bodies differ, both decrypt.
  std::string text = R"({"title":"Pay rent","body":"Reminder · Home","tag":"Pay rent"})";
  // The three-argument form draws its own key and salt, so only decryption can be compared, not
  // the bytes.
  std::string a = encrypt_aes128gcm(b64(kUaPublic), b64(kAuth), text);
  std::string b = encrypt_aes128gcm(b64(kUaPublic), b64(kAuth), text);
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt_as_browser(a, ua.get(), b64(kAuth)), text);
  EXPECT_EQ(decrypt_as_browser(b, ua.get(), b64(kAuth)), text);
  // Another subscription's secret cannot read it.
  EXPECT_EQ(decrypt_as_browser(a, ua.get(), std::string(16, 'x')), "<authentication failed>");
}

TEST(PushCrypto, RefusesBadSubscriptionKeysAndOverlongTexts) {
  std::string point = b64(kUaPublic);
  std::string off_curve = point;
  // Flipping one bit of a coordinate keeps the length and prefix but takes the point off the
  // curve.
  off_curve[40] ^= 0x01;
  struct Case {
    const char* what;
    std::string ua, auth, text;
  } cases[] = {
      {"short point", point.substr(0, 33), b64(kAuth), "x"},
      {"point off the curve", off_curve, b64(kAuth), "x"},
      {"short secret", point, "abc", "x"},
      {"too long", point, b64(kAuth), std::string(kMaxPlaintext + 1, 'x')},
  };
  // Each bad input must throw invalid_argument, the type Sender::send turns into Refused.
  for (const auto& c : cases) EXPECT_THROW(encrypt_aes128gcm(c.ua, c.auth, c.text), std::invalid_argument) << c.what;
  // The limit is inclusive: exactly kMaxPlaintext bytes still encrypt.
  EXPECT_NO_THROW(encrypt_aes128gcm(point, b64(kAuth), std::string(kMaxPlaintext, 'x')));
}

TEST(PushCrypto, VapidTokenVerifiesAgainstThePublishedKey) {
  Pkey key = generate_p256();
  std::string header = vapid_authorization(key.get(), "https://push.example.net", "mailto:ops@example.com", 1700000000);
  ASSERT_EQ(header.rfind("vapid t=", 0), 0u);
  std::size_t k = header.find(", k=");
  ASSERT_NE(k, std::string::npos);
  // The header reads "vapid t=<token>, k=<key>": the offset 8 skips "vapid t=", and k + 4 skips ",
  // k=".
  std::string token = header.substr(8, k - 8);
  // The push service knows only the public key the subscription was made with.
  Pkey published = p256_public_from_point(b64(header.substr(k + 4)));
  EXPECT_EQ(header.substr(k + 4), base64url_encode(public_point(key.get())));

  std::size_t dot1 = token.find('.'), dot2 = token.rfind('.');
  // The token is three base64url parts joined by dots: header, claims and signature.
  auto head = nlohmann::json::parse(b64(token.substr(0, dot1)));
  auto claims = nlohmann::json::parse(b64(token.substr(dot1 + 1, dot2 - dot1 - 1)));
  EXPECT_EQ(head, nlohmann::json({{"typ", "JWT"}, {"alg", "ES256"}}));
  EXPECT_EQ(claims, nlohmann::json(
                        {{"aud", "https://push.example.net"}, {"exp", 1700000000}, {"sub", "mailto:ops@example.com"}}));
  std::string signature = b64(token.substr(dot2 + 1));
  // The signature covers both encoded parts up to the last dot.
  EXPECT_TRUE(es256_verify(published.get(), token.substr(0, dot2), signature));
  std::string forged = token.substr(0, dot2);
  // Changing one bit of the signed text, or verifying with another key, must fail.
  forged.back() ^= 1;
  EXPECT_FALSE(es256_verify(published.get(), forged, signature));
  Pkey other = generate_p256();
  EXPECT_FALSE(es256_verify(other.get(), token.substr(0, dot2), signature));
}

TEST(PushCrypto, KeyFileIsMadeOnceClosedAndReadBack) {
  // The process id keeps concurrent runs from sharing a key file.
  std::string dir = testing::TempDir() + "push-key-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::string path = dir + "/vapid-key.pem";
  // Removing any leftover file makes the first call create the key.
  std::filesystem::remove(path);
  Pkey made = load_or_create_key(path);
  // A newly made key file is readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The second call must read the existing file rather than make a new key.
  Pkey again = load_or_create_key(path);
  EXPECT_EQ(public_point(made.get()), public_point(again.get()));
  { std::ofstream(path, std::ios::trunc) << "not a key"; }
  // Content that is not a key throws rather than yielding a key.
  EXPECT_THROW(load_or_create_key(path), std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillet::push
