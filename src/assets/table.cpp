#include <brotli/decode.h>

#include <memory>

#include "assets.h"
#include "hash.h"

namespace quillet::assets {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// One Brotli stream, exactly: a truncated stream or bytes after its end are as
// bad as a broken one.
std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  // The decoder hands out what it has made from its own window; appending
  // that avoids zero-filling and re-copying an output buffer of our own.
  std::vector<std::uint8_t> out;
  out.reserve(stored.size());
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  for (;;) {
    std::size_t avail_out = 0;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, nullptr, nullptr);
    bool took = false;
    while (BrotliDecoderHasMoreOutput(state.get())) {
      std::size_t size = 0;
      const std::uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &size);
      out.insert(out.end(), chunk, chunk + size);
      took = took || size > 0;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && took) continue;
    if (r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0) return out;
    return std::nullopt;
  }
}

}  // namespace

std::size_t AssetTable::slot_of(std::string_view key) const {
  if (slots_.empty() || displacements_.empty()) return 0;
  const std::uint64_t h = index::hash_key(key, seed_);
  const std::uint32_t d = displacements_[index::bucket_of(h, displacements_.size())];
  return index::slot_of(h, d, slots_.size());
}

const Entry* AssetTable::find(std::string_view key) const {
  if (slots_.empty() || displacements_.empty()) return nullptr;
  const Entry& e = slots_[slot_of(key)];
  return e.key == key ? &e : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
  const Entry* e = find(key);
  if (e == nullptr) return std::nullopt;
  return decode(e->data);
}

}  // namespace quillet::assets
