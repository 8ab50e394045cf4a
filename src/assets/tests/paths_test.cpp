/*
 * Table-driven checks of the four steps that turn a request address into a table key. utf8_lossy
 * repairs bytes, percent_decode undoes escapes, request_path strips origin, query and fragment,
 * and key_of normalizes separators. Each case pairs an input with its exact expected output, and
 * the input is printed on failure.
 */
#include <gtest/gtest.h>

#include "paths.h"

namespace quillet::assets {
namespace {

// U+FFFD, the replacement character, encoded in UTF-8.
const std::string kFFFD = "\xEF\xBF\xBD";

struct Case {
  std::string in;
  std::string out;
};

// A lead byte that can never begin a valid sequence, or one whose value is overlong, a surrogate
// or too large, costs one replacement per byte. A valid prefix cut short by the end or by a
// non-continuation byte costs one replacement in all. NUL passes through.
TEST(Utf8Lossy, ReplacesEachMaximalBrokenSequence) {
  const Case cases[] = {
      {"plain/ascii.css", "plain/ascii.css"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // é
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},            // €
      {"\xF0\x9F\x93\x9D", "\xF0\x9F\x93\x9D"},    // 📝
      {"\x80", kFFFD},                             // lone continuation
      {"\xFF", kFFFD},
      {"\xC0\x80", kFFFD + kFFFD},                          // overlong NUL
      {"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},              // overlong "/"
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},              // surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xE2\x82", kFFFD},                                  // cut short at the end
      {"\xE2\x82"
       "A",
       kFFFD + "A"},  // cut short in the middle
      {"\xF0\x9F\x93"
       "x\xC3",
       kFFFD + "x" + kFFFD},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

// Only "%" followed by two hex digits decodes, so "%%41" keeps the first "%" and turns the rest
// into "A". Decoded bytes go through the lossy repair, so "%FF" becomes one replacement.
TEST(PercentDecode, DecodesValidEscapesOnly) {
  const Case cases[] = {
      {"%41%62", "Ab"},
      {"assets%2Fa.css", "assets/a.css"},
      {"%2e%2E", ".."},
      {"%zz%4%", "%zz%4%"},
      {"%%41", "%A"},
      {"100%", "100%"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%FF", kFFFD},
      {"%E2%82", kFFFD},
      {"%00", std::string(1, '\0')},
      {"a%20b", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// The query or fragment is cut at whichever of "?" and "#" comes first, and decoding comes after,
// so an escaped "?" survives. One leading and one trailing "/" are removed. The origin is removed
// as a plain byte prefix, as the last case shows.
TEST(RequestPath, FollowsTheAddressRules) {
  const std::string o = "quillet-app://localhost";
  const Case cases[] = {
      {o, "index.html"},
      {o + "/", "index.html"},
      {o + "//", ""},  // one "/" dropped, then the leading one: nothing left
      {o + "?q=1", "index.html"},
      {o + "/#/lists", "index.html"},
      {o + "/assets/a.css?v=1#x", "assets/a.css"},
      {o + "/assets/a.css#x?y", "assets/a.css"},
      {o + "/assets/a.css/", "assets/a.css"},
      {o + "/assets/a.css//", "assets/a.css/"},  // only one trailing "/" goes
      {o + "/assets%2Fa.css", "assets/a.css"},
      {o + "/%2F", "/"},  // decoded "/" is the path; the leading one goes first
      {o + "/a%3Fb", "a?b"},
      {o + "/caf%C3%A9", "caf\xC3\xA9"},
      {o + "/bad%C3", "bad" + kFFFD},
      {o + "/raw\xFF", "raw" + kFFFD},
      {"http://quillet.localhost/index.html", "index.html"},  // another origin: empty path
      {"", "index.html"},
      {o + "evil/x", "evil/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(request_path(c.in, o), c.out) << c.in;
}

// Splits on "/" and "\\" alike and drops empty and "." segments. ".." and "..." stay as ordinary
// names and case is kept. The rest is rejoined with a leading "/", so an empty path becomes "/".
TEST(KeyOf, SplitsOnBothSeparatorsAndDropsEmptyAndDot) {
  const Case cases[] = {
      {"index.html", "/index.html"},
      {"assets/a.css", "/assets/a.css"},
      {"assets\\a.css", "/assets/a.css"},
      {"assets//./a.css", "/assets/a.css"},
      {".\\assets\\\\a.css\\", "/assets/a.css"},
      {"../index.html", "/../index.html"},
      {"a/../b", "/a/../b"},
      {"...", "/..."},
      {"", "/"},
      {"./.", "/"},
      {"A/B.CSS", "/A/B.CSS"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillet::assets
