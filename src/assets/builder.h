// Making an asset table: Brotli compression and the search for a perfect-hash
// index. Used by the build-time generator, and by tests and benchmarks that
// need a table of their own. Not linked into the program.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"

namespace quillet::assets {

// One Brotli stream of `bytes` at the highest quality.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes);

struct PerfectHashIndex {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::size_t> order;            // order[slot] = position of the key in the input
};

// A minimal perfect hash of `keys` (one slot per key). Throws
// std::invalid_argument on a repeated key.
PerfectHashIndex build_index(std::span<const std::string> keys);

// A table that owns its files; moving it keeps table() valid.
class OwnedTable {
 public:
  const AssetTable& table() const { return storage_->table; }

 private:
  friend class TableBuilder;
  struct Storage {
    std::vector<std::string> keys;
    std::vector<std::vector<std::uint8_t>> stored;
    std::vector<std::uint32_t> displacements;
    std::vector<Entry> slots;
    AssetTable table;
  };
  std::unique_ptr<Storage> storage_;
};

class TableBuilder {
 public:
  // A file by its unpacked bytes (compressed here).
  TableBuilder& add(std::string key, std::string_view bytes);
  TableBuilder& add(std::string key, std::span<const std::uint8_t> bytes);
  // A file by the bytes to store as they are, e.g. a stream that does not decode.
  TableBuilder& add_stored(std::string key, std::vector<std::uint8_t> stored);

  // Takes the files added so far (the builder is empty afterwards). Throws
  // std::invalid_argument on a repeated key.
  OwnedTable build();

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> stored_;
};

}  // namespace quillet::assets
