/*
 * Builds asset tables at run time: each file is compressed with Brotli, a minimal perfect-hash
 * index is searched for over the keys, and the files are laid out in slot order. TableBuilder
 * collects keys and stored bytes in two parallel vectors. build() asks build_index for an index,
 * which tries seeds 0 to 63, hashing every key and calling place until every bucket finds a
 * displacement. It then moves keys and bytes into heap Storage following the index's order, and
 * the AssetTable views that Storage.
 */
#include "builder.h"

#include <brotli/encode.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "hash.h"

namespace quillet::assets {

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes) {
  // The buffer starts at Brotli's bound and is trimmed to the length the encoder writes back into
  // size; a zero bound is treated as a failure, like a false return.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  std::size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                                            bytes.size(), bytes.data(), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

namespace {

// Places every bucket, largest first, at the first displacement whose slots
// are all free and distinct. False when some bucket found none (two keys with
// the same full hash, or bad luck): the caller tries the next seed.
bool place(const std::vector<std::uint64_t>& hashes, std::size_t buckets, PerfectHashIndex& ix) {
  const std::size_t n = hashes.size();
  std::vector<std::vector<std::size_t>> members(buckets);
  // Each key's index goes to the bucket its full hash picks.
  for (std::size_t i = 0; i < n; ++i) members[index::bucket_of(hashes[i], buckets)].push_back(i);
  std::vector<std::size_t> by_size(buckets);
  for (std::size_t b = 0; b < buckets; ++b) by_size[b] = b;
  // Largest buckets go first because they are the hardest to fit; the stable sort keeps
  // equal-sized buckets in bucket order.
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  constexpr std::uint32_t kTries = 1u << 20;
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  ix.displacements.assign(buckets, 0);
  ix.order.assign(n, 0);
  for (std::size_t b : by_size) {
    // Sizes are descending, so the first empty bucket means all the rest are empty; their
    // displacement stays 0.
    if (members[b].empty()) break;
    bool placed = false;
    for (std::uint32_t d = 0; d < kTries && !placed; ++d) {
      slots.clear();
      for (std::size_t i : members[b]) {
        const std::size_t s = index::slot_of(hashes[i], d, n);
        // A slot already taken by an earlier bucket, or one that repeats within this bucket, ends
        // this displacement early; the size check below then rejects it.
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) break;
        slots.push_back(s);
      }
      if (slots.size() != members[b].size()) continue;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        taken[slots[k]] = true;
        // Records which input key sits in the slot, for build() to reorder by.
        ix.order[slots[k]] = members[b][k];
      }
      ix.displacements[b] = d;
      placed = true;
    }
    // No displacement among the 2^20 tried fits, so the whole seed fails.
    if (!placed) return false;
  }
  return true;
}

}  // namespace

PerfectHashIndex build_index(std::span<const std::string> keys) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& k : keys)
    if (!seen.insert(k).second) throw std::invalid_argument("repeated asset key: " + k);

  PerfectHashIndex ix;
  // No keys: seed 0 with empty displacements and order.
  if (keys.empty()) return ix;
  const std::size_t buckets = index::bucket_count(keys.size());
  std::vector<std::uint64_t> hashes(keys.size());
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = index::hash_key(keys[i], seed);
    if (place(hashes, buckets, ix)) {
      ix.seed = seed;
      return ix;
    }
  }
  throw std::runtime_error("no perfect hash found for the asset keys");
}

TableBuilder& TableBuilder::add(std::string key, std::span<const std::uint8_t> bytes) {
  return add_stored(std::move(key), compress(bytes));
}

TableBuilder& TableBuilder::add(std::string key, std::string_view bytes) {
  return add(std::move(key), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TableBuilder& TableBuilder::add_stored(std::string key, std::vector<std::uint8_t> stored) {
  keys_.push_back(std::move(key));
  stored_.push_back(std::move(stored));
  return *this;
}

OwnedTable TableBuilder::build() {
  PerfectHashIndex ix = build_index(keys_);
  OwnedTable owned;
  owned.storage_ = std::make_unique<OwnedTable::Storage>();
  OwnedTable::Storage& s = *owned.storage_;
  s.keys.reserve(keys_.size());
  s.stored.reserve(keys_.size());
  // order[slot] names the input position, so after this loop s.keys[slot] is the key that hashes
  // to that slot.
  for (std::size_t i : ix.order) {
    s.keys.push_back(std::move(keys_[i]));
    s.stored.push_back(std::move(stored_[i]));
  }
  // Entries are made only after both vectors are filled (and reserved), so no reallocation can
  // move what they view; Storage lives on the heap, so moving the OwnedTable leaves them valid.
  for (std::size_t slot = 0; slot < s.keys.size(); ++slot) s.slots.push_back(Entry{s.keys[slot], s.stored[slot]});
  s.displacements = std::move(ix.displacements);
  s.table = AssetTable(ix.seed, s.displacements, s.slots);
  // The moved-from vectors are cleared, so a second build() starts from an empty builder.
  keys_.clear();
  stored_.clear();
  return owned;
}

}  // namespace quillet::assets
