// Random and hostile request addresses: the handler must answer every one
// with a well-formed response and never crash (this file also runs under
// the address and undefined-behaviour sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "assets/assets.h"
#include "fixture.h"
#include "paths.h"

namespace quillet::assets {
namespace {

using testing::kOrigin;

// Valid UTF-8, checked by decoding code points (independent of utf8_lossy).
bool valid_utf8(std::string_view s) {
  // Walks one code point at a time. A byte that cannot start or continue a sequence, a sequence
  // cut off by the end, or a decoded value out of range makes the whole string invalid. The empty
  // string is valid.
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx
    // is 3 and 11110xxx is 4. Continuation bytes and bytes 0xF8 and above give 0.
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The lead byte keeps only its payload bits. For n = 3 the mask is 0x7F >> 3 = 0x0F, so a lead
    // byte 0xE2 contributes 0x2.
    std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point each length may encode, indexed by n, so overlong encodings fail.
    // Surrogates and values above U+10FFFF fail too.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::string random_address(std::mt19937& rng) {
  static const std::string pieces[] = {
      "/",
      "\\",
      "//",
      "..",
      ".",
      "%",
      "%2",
      "%2F",
      "%2f",
      "%5C",
      "%2e%2e",
      "%ZZ",
      "%FF",
      "%C3",
      "%E2%82",
      "%00",
      "?",
      "#",
      "index.html",
      "assets",
      "index-cq-RTmQL.css",
      ".html",
      "\xFF",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xF0\x9F\x93\x9D",
      " ",
      "\t",
      "A",
      "caf\xC3\xA9",
      std::string(1, '\0'),
  };
  // Each address takes up to 24 steps. Each use of coin is a one-in-ten chance.
  std::uniform_int_distribution<int> count(0, 24), pick(0, std::size(pieces) - 1), byte(0, 255), coin(0, 9);
  // One address in ten lacks the origin, so paths on no origin or on another origin get exercised.
  std::string uri = coin(rng) == 0 ? "" : std::string(kOrigin);
  // Each step appends either one random byte (one chance in ten) or a whole piece, so escapes,
  // separators and broken UTF-8 end up next to each other.
  for (int n = count(rng); n > 0; --n) {
    if (coin(rng) == 0)
      uri.push_back(static_cast<char>(byte(rng)));
    else
      uri += pieces[pick(rng)];
  }
  return uri;
}

void expect_well_formed(const Response& r, std::string_view uri, bool has_index) {
  ASSERT_EQ(r.allow_origin, kOrigin) << uri;
  ASSERT_FALSE(r.content_type.empty()) << uri;
  // With an index, every address must get 200. Without one, a 500 must be plain text naming the
  // missing asset in valid UTF-8, and any other answer must be 200.
  if (has_index) {
    ASSERT_EQ(r.status, 200) << uri;
  } else if (r.status == 500) {
    const std::string body(r.body.begin(), r.body.end());
    ASSERT_EQ(r.content_type, "text/plain");
    ASSERT_TRUE(body.starts_with("asset not found: ")) << uri;
    ASSERT_TRUE(valid_utf8(body)) << uri;
  } else {
    ASSERT_EQ(r.status, 200) << uri;
  }
}

// Checks the normalized key: it starts with "/", uses only "/" as separator, and has no empty or
// "." segment anywhere, including at the end.
void expect_clean_key(std::string_view uri) {
  const std::string path = request_path(uri, kOrigin);
  ASSERT_TRUE(valid_utf8(path)) << uri;
  const std::string key = key_of(path);
  ASSERT_TRUE(key.starts_with('/')) << uri;
  ASSERT_EQ(key.find('\\'), std::string::npos) << uri;
  ASSERT_EQ(key.find("//"), std::string::npos) << uri;
  ASSERT_EQ(key.find("/./"), std::string::npos) << uri;
  ASSERT_FALSE(key.ends_with("/.")) << uri;
}

TEST(HostileRequests, RandomAddressesGetWellFormedAnswers) {
  const OwnedTable with_index = testing::site_builder().build();
  const OwnedTable without_index = testing::site_builder(false).build();
  // A fixed seed makes any failing address reproducible.
  std::mt19937 rng(20261212);
  for (int i = 0; i < 20000; ++i) {
    const std::string uri = random_address(rng);
    expect_clean_key(uri);
    // Every address goes to both tables, so both branches of expect_well_formed run.
    expect_well_formed(answer(uri, with_index.table(), kOrigin), uri, true);
    expect_well_formed(answer(uri, without_index.table(), kOrigin), uri, false);
  }
}

TEST(HostileRequests, VeryLongAddresses) {
  const OwnedTable site = testing::site_builder().build();
  const std::string o(kOrigin);
  // Each address is over a million bytes, except the 2^19 "%" one and the 2^18 "." one. Only the
  // first 40 bytes go into failure messages.
  for (const std::string& uri :
       {o + "/" + std::string(1 << 20, 'a'), o + std::string(1 << 20, '/'), o + std::string(1 << 20, '\\'),
        o + std::string(1 << 19, '%'), o + "/" + std::string(1 << 18, '.') + "/index.html"}) {
    expect_clean_key(uri);
    expect_well_formed(answer(uri, site.table(), kOrigin), uri.substr(0, 40), true);
  }
  std::string deep = o;
  // 100,000 "/.." segments put 300,000 bytes before the file name, and the answer must still be
  // the HTML page.
  for (int i = 0; i < 100000; ++i) deep += "/..";
  const Response r = answer(deep + "/index.html", site.table(), kOrigin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
}

}  // namespace
}  // namespace quillet::assets
