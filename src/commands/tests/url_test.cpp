/*
 * Checks parse_url and Url::href against a table of inputs with expected serializations, reads
 * back the fields of one parsed URL, and feeds the parser random strings. ParsesLikeTheUrlStandard
 * walks kCases once: a null href demands a failed parse, anything else a successful parse whose
 * href matches exactly. The random test draws from a fixed seed, so a failure repeats on every
 * run, and it checks only inputs that parse: their href must parse again and serialize to
 * identical text.
 */
#include <gtest/gtest.h>

#include <random>

#include "url.h"

using namespace quillet::commands;

namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: parse failure
};

// Expected answers are what a browser's `new URL(input).href` gives.
const Case kCases[] = {
    {"quillet://auth-callback?code=abc", "quillet://auth-callback?code=abc"},
    {"QUILLET://auth-callback?code=1", "quillet://auth-callback?code=1"},
    {"quillet://Auth-Callback", "quillet://Auth-Callback"},
    {"quillet:", "quillet:"},
    {"quillet:foo", "quillet:foo"},
    {"quillet:/", "quillet:/"},
    {"quillet://", "quillet://"},
    {"quillet://h", "quillet://h"},
    {"quillet://h/", "quillet://h/"},
    {"  \x01quillet://h/p \x1f ", "quillet://h/p"},
    {"quil\tlet://a\nb/c\rd", "quillet://ab/cd"},
    {"quillet://h/a b?c d#e f", "quillet://h/a%20b?c%20d#e%20f"},
    {"quillet://h/a/./b/../c", "quillet://h/a/c"},
    {"quillet://h/a/%2e%2E/b", "quillet://h/b"},
    {"quillet://h/..", "quillet://h/"},
    {"quillet:/.//p", "quillet:/.//p"},
    {"quillet:/a/..//p", "quillet:/.//p"},
    {"quillet://h/{x}^`|\"<>", "quillet://h/%7Bx%7D%5E%60|%22%3C%3E"},
    {"quillet://h?q='\"<>`{}", "quillet://h?q='%22%3C%3E`{}"},
    {"quillet://h#f'\"<>`{}", "quillet://h#f'%22%3C%3E%60{}"},
    {"quillet://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "quillet://h/%C3%A9?%C3%A9#%C3%A9"},
    {"quillet://h\xC3\xA9", "quillet://h%C3%A9"},
    {"quillet://u:p@h:8080/", "quillet://u:p@h:8080/"},
    {"quillet://u@h", "quillet://u@h"},
    {"quillet://:p@h", "quillet://:p@h"},
    {"quillet://a@b@h", "quillet://a%40b@h"},
    {"quillet://@h", "quillet://h"},
    {"quillet://h:0", "quillet://h:0"},
    {"quillet://h:65535", "quillet://h:65535"},
    {"quillet://h:65536", nullptr},
    {"quillet://h:1a", nullptr},
    {"quillet://h:", "quillet://h"},
    {"quillet://u@", nullptr},
    {"quillet://:80", nullptr},
    {"quillet://h^x", nullptr},
    {"quillet://h<x", nullptr},
    {"quillet://h|x", nullptr},
    {"quillet://h\\x", nullptr},
    {"quillet://h%41", "quillet://h%41"},
    {"quillet://[::1]/", "quillet://[::1]/"},
    {"quillet://[0:0:0:0:0:0:0:1]", "quillet://[::1]"},
    {"quillet://[1:0:0:2:0:0:0:3]", "quillet://[1:0:0:2::3]"},
    {"quillet://[1:0::0:2]", "quillet://[1::2]"},
    {"quillet://[::ffff:1.2.3.4]", "quillet://[::ffff:102:304]"},
    {"quillet://[::1", nullptr},
    {"quillet://[1:2:3]", nullptr},
    {"quillet://[::1.2.3]", nullptr},
    {"quillet:foo bar", "quillet:foo bar"},
    {"quillet:foo\x7f", "quillet:foo%7F"},
    {"a+b-c.d:x", "a+b-c.d:x"},
    {"not a url", nullptr},
    {"1quillet://x", nullptr},
    {"", nullptr},
    {"quillet", nullptr},
    {"://x", nullptr},
    {"https://example.com", nullptr},  // special schemes are not ours to parse
};

}  // namespace

TEST(Url, ParsesLikeTheUrlStandard) {
  for (const auto& c : kCases) {
    auto url = parse_url(c.input);
    if (c.href == nullptr) {
      // On an unexpected success the message shows the href produced, so the failing row tells
      // what was accepted.
      EXPECT_FALSE(url) << c.input << " gave " << (url ? url->href() : "");
    } else {
      // ASSERT_TRUE returns from the whole test on failure, which keeps the next line from
      // dereferencing an empty optional, at the cost of skipping the remaining rows.
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
}

TEST(Url, KeepsTheParts) {
  // Scheme comes back lower-cased while the host keeps its case; the path is split at slashes into
  // segments, and query and fragment lose their leading ? and # but keep escapes such as %20 as
  // written.
  auto url = parse_url("Quillet://Auth-Callback:7/p/q?code=a%20b#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "quillet");
  EXPECT_EQ(url->host, "Auth-Callback");
  EXPECT_EQ(url->port, 7);
  EXPECT_EQ(url->segments, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(url->query, "code=a%20b");
  EXPECT_EQ(url->fragment, "f");
}

// Random inputs built from URL-ish pieces never crash the parser, and what it
// serializes parses again to the same text.
TEST(Url, RandomInputsRoundTrip) {
  // Pieces mix delimiters, dot segments in plain and escaped form, bracket and port material,
  // bytes outside ASCII and control bytes, so the clean-up, host and percent-encoding paths all
  // get exercised.
  const std::vector<std::string> pieces = {
      "quillet", "Q",  ":",  "/", "//", "?",        "#",    "@",        "[",
      "]",       "::", "1",  ".", "..", "%2e",      "%",    "a",        "Z",
      " ",       "\t", "\\", "|", "^",  "\xC3\xA9", "\xFF", "\xE2\x82", std::string(1, '\0'),
      "\x7f",    "<",  "\"", "`", "{",  "65536",    "80",   "ffff",     "1.2.3.4"};
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // Odd iterations start from a scheme prefix so that many inputs get past the scheme check;
    // even ones start empty and test that check itself.
    std::string input = i % 2 ? "quillet:" : "";
    // Zero to eleven pieces per input.
    int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) input += pieces[rng() % pieces.size()];
    auto url = parse_url(input);
    // Rejected inputs are not checked further; the property concerns only what the parser accepts.
    if (!url) continue;
    std::string href = url->href();
    auto again = parse_url(href);
    ASSERT_TRUE(again) << input << " -> " << href;
    EXPECT_EQ(again->href(), href) << input;
  }
}
