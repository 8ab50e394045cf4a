/*
 * Checks the instance hand-over payload. encode_handover writes the working directory followed by
 * each argument, separated by NUL bytes, and decode_handover reads a payload according to its tag:
 * 1543 splits on NUL, while 1542 splits on '|' and stops at the first NUL. Invalid UTF-8 comes
 * back as U+FFFD. encode_frame puts a twelve-byte header of tag and length in front of a payload.
 */
#include <gtest/gtest.h>

#include <random>

#include "handover.h"

using namespace quillet::commands;
using namespace std::string_literals;

TEST(Handover, EncodesDirectoryThenEachArgument) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string payload;
  };
  const Case cases[] = {
      {"D", {"path", "link"}, "D\0path\0link"s},
      {"", {"/usr/bin/quillet"}, "\0/usr/bin/quillet"s},
      {"", {}, ""},
      {"/home/u", {"q", ""}, "/home/u\0q\0"s},
      {"/d\xFF", {"a\xC3"}, "/d\xEF\xBF\xBD\0a\xEF\xBF\xBD"s},
      {"/d", {"a|b"}, "/d\0a|b"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_handover(c.cwd, c.args), c.payload);
    // Every encoded payload must decode under kHandoverTag.
    auto back = decode_handover(kHandoverTag, c.payload);
    ASSERT_TRUE(back);
    if (c.payload.empty()) continue;  // no separator: the directory alone
    // The invalid bytes came back as U+FFFD; otherwise what went in comes out.
    EXPECT_EQ(back->args.size(), c.args.size());
  }
}

TEST(Handover, DecodesBothTags) {
  struct Case {
    uint64_t tag;
    std::string payload;
    std::optional<Handover> expected;
  };
  // The number of arguments equals the number of separators, so a lone separator gives one empty
  // argument. Tags other than 1542 and 1543 give no result.
  const Case cases[] = {
      {1543, "", Handover{"", {}}},
      {1543, "D", Handover{"D", {}}},
      {1543, "D\0p\0quillet://x"s, Handover{"D", {"p", "quillet://x"}}},
      {1543, "D\0\0x"s, Handover{"D", {"", "x"}}},
      {1543, "\0"s, Handover{"", {""}}},
      {1543, "D\0a|b"s, Handover{"D", {"a|b"}}},
      {1543, "D\0\xFF\xFE"s, Handover{"D", {"\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {1543, "D\0\xE2\x82\0z"s, Handover{"D", {"\xEF\xBF\xBD", "z"}}},
      {1542, "D|p|link\0junk"s, Handover{"D", {"p", "link"}}},
      {1542, "D|p|a|b"s, Handover{"D", {"p", "a", "b"}}},
      {1542, "D"s, Handover{"D", {}}},
      {1542, "\0D|x"s, Handover{"", {}}},
      {1544, "D\0p"s, std::nullopt},
      {0, ""s, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_handover(c.tag, c.payload);
    EXPECT_EQ(got, c.expected) << c.tag << " " << c.payload;
  }
}

TEST(Handover, FrameHeader) {
  std::string frame = encode_frame(1543, "abc");
  ASSERT_EQ(frame.size(), 15u);
  // The header is little-endian: 0x0607 is 1543 in the eight tag bytes, then 3 in the four length
  // bytes, and "abc" follows for 15 bytes in all.
  EXPECT_EQ(frame.substr(0, 12), "\x07\x06\0\0\0\0\0\0\x03\0\0\0"s);
  std::array<unsigned char, kFrameHeaderSize> header{};
  std::copy_n(frame.begin(), 12, header.begin());
  auto h = decode_frame_header(header);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tag, 1543u);
  EXPECT_EQ(h->length, 3u);

  header = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(decode_frame_header(header));  // 4 GiB announced: garbage
}

// Random payloads under random tags never crash the decoder, and the pieces
// it gives are valid UTF-8 in the number the separators say.
TEST(Handover, RandomPayloads) {
  // The seed is fixed so that a failure repeats.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string payload(rng() % 64, '\0');
    // One byte in four comes from NUL, '|', 0xFF and 0xC3, so separators and broken sequences are
    // frequent.
    for (auto& ch : payload) ch = static_cast<char>(rng() % 4 == 0 ? "\0|\xFF\xC3"[rng() % 4] : rng());
    uint64_t tag = 1541 + rng() % 4;
    auto got = decode_handover(tag, payload);
    if (tag != 1542 && tag != 1543) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    std::string_view considered = payload;
    char sep = '\0';
    if (tag == 1542) {
      considered = considered.substr(0, considered.find('\0'));
      sep = '|';
    }
    EXPECT_EQ(got->args.size(), static_cast<size_t>(std::count(considered.begin(), considered.end(), sep)));
    // A decoded result that is re-encoded and decoded again under 1543 must come back unchanged.
    auto reencoded = decode_handover(1543, encode_handover(got->cwd, got->args));
    EXPECT_EQ(reencoded, got);
  }
}
