/*
 * Tests the perfect-hash index and the asset table built on it through TableBuilder. Every key
 * must land in a distinct slot, and a lookup must take one probe at the key's hashed slot.
 * Contents must round-trip through compression, and stored bytes that fail to decode must read as
 * absent. The OwnedTable returned by build is what keeps a table usable, including after a move.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "builder.h"
#include "fixture.h"

namespace quillet::assets {
namespace {

using testing::string_of;

// Keys much like a front-end build's, plus awkward ones (similar names,
// non-ASCII, an embedded NUL, the empty key).
std::vector<std::string> sample_keys(std::size_t n) {
  // The NUL key needs the length-taking constructor, because a literal would end at the NUL.
  std::vector<std::string> keys{
      "/index.html", "/index.htm", "/Index.html", "/", "", "/caf\xC3\xA9.js", std::string("/nul\0x", 6)};
  // Pads with chunk names until there are n keys. Below 7 the seed keys come back unchanged, so n
  // = 1 and n = 2 both give 7 keys.
  for (std::size_t i = 0; keys.size() < n; ++i) keys.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  return keys;
}

TEST(PerfectHash, EveryKeySitsAtItsOwnSlot) {
  for (std::size_t n : {1u, 2u, 7u, 41u, 300u, 5000u}) {
    const std::vector<std::string> keys = sample_keys(n);
    const PerfectHashIndex ix = build_index(keys);
    // Equal sizes plus no repeated slot make order a permutation: each of the n slots holds
    // exactly one key.
    ASSERT_EQ(ix.order.size(), keys.size());
    std::vector<bool> used(keys.size(), false);
    for (std::size_t slot : ix.order) {
      ASSERT_FALSE(used[slot]) << "two slots hold key " << slot;
      used[slot] = true;
    }
  }
}

TEST(PerfectHash, RefusesARepeatedKey) {
  const std::vector<std::string> keys{"/a", "/b", "/a"};
  // The third key repeats the first.
  EXPECT_THROW(build_index(keys), std::invalid_argument);
}

TEST(AssetTable, FindsEveryKeyWithOneProbeAndMissesTheRest) {
  TableBuilder b;
  const std::vector<std::string> keys = sample_keys(200);
  for (const std::string& k : keys) b.add(k, "content of " + k);
  const OwnedTable owned = b.build();
  const AssetTable& t = owned.table();
  ASSERT_EQ(t.size(), keys.size());

  for (const std::string& k : keys) {
    const Entry* e = t.find(k);
    ASSERT_NE(e, nullptr) << k;
    // One probe: a found entry must be exactly the entry at the key's hashed slot, not one reached
    // by searching further.
    EXPECT_EQ(e, &t.entries()[t.slot_of(k)]) << "not in its hashed slot: " << k;
    auto bytes = t.lookup(k);
    ASSERT_TRUE(bytes) << k;
    EXPECT_EQ(string_of(*bytes), "content of " + k);
  }
  // Near misses of real keys: changed case, no leading "/", an extra trailing byte, a chunk beyond
  // the 193 generated (0 to 192), and "/nul", a prefix of the key that holds the NUL.
  for (std::string_view absent :
       {"/INDEX.HTML", "/index.HTML", "index.html", "/index.html/", "/index.html ", "/assets/chunk-9999.js", "/nul"}) {
    EXPECT_EQ(t.find(absent), nullptr) << absent;
    EXPECT_FALSE(t.lookup(absent)) << absent;
  }
}

TEST(AssetTable, EmptyTableHasNothing) {
  // A default-constructed table and a table built from no keys both answer every lookup with
  // nothing, the empty key included.
  const AssetTable empty;
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_FALSE(empty.lookup("/index.html"));
  const OwnedTable built = TableBuilder().build();
  EXPECT_FALSE(built.table().lookup(""));
}

TEST(AssetTable, RoundTripsBinaryAndLargeFiles) {
  std::mt19937 rng(7);
  std::string noise(300'000, '\0');  // incompressible: stored is larger than unpacked
  for (char& c : noise) c = static_cast<char>(rng());
  // Two million identical bytes.
  const std::string repetitive(2'000'000, 'q');  // unpacked is many times the stored size
  const OwnedTable owned =
      TableBuilder().add("/noise.bin", noise).add("/big.txt", repetitive).add("/empty", std::string_view{}).build();
  const AssetTable& t = owned.table();
  EXPECT_EQ(string_of(*t.lookup("/noise.bin")), noise);
  EXPECT_EQ(string_of(*t.lookup("/big.txt")), repetitive);
  // An empty file is present with empty content, which differs from being absent.
  auto empty = t.lookup("/empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(AssetTable, ContentThatDoesNotDecodeIsAbsent) {
  const std::string text = "a file that compresses into a proper stream, a file that compresses";
  // add_stored takes bytes already in stored form, so a stream from compress and damaged copies of
  // it can be placed directly.
  std::vector<std::uint8_t> good = compress(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 2);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  const OwnedTable owned = TableBuilder()
                               .add_stored("/good", good)
                               .add_stored("/garbage", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x13})
                               .add_stored("/truncated", truncated)
                               .add_stored("/trailing", trailing)
                               .add_stored("/nothing", {})
                               .build();
  const AssetTable& t = owned.table();
  EXPECT_EQ(string_of(*t.lookup("/good")), text);
  // These entries are still found by key, yet lookup gives nothing. The same holds for a bad
  // stream, a cut stream, bytes after the end and an empty stored form.
  for (std::string_view broken : {"/garbage", "/truncated", "/trailing", "/nothing"}) {
    EXPECT_NE(t.find(broken), nullptr) << broken;
    EXPECT_FALSE(t.lookup(broken)) << broken;
  }
}

TEST(AssetTable, StaysValidWhenTheOwnerMoves) {
  OwnedTable first = TableBuilder().add("/a", "short key, small string").build();
  // The content must still be readable through the new owner, so the table may not point into
  // storage left behind in the moved-from object.
  OwnedTable moved = std::move(first);
  EXPECT_EQ(string_of(*moved.table().lookup("/a")), "short key, small string");
}

}  // namespace
}  // namespace quillet::assets
