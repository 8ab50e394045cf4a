// The perfect-hash index shared by the build-time generator and the lookup.
// Changing anything here changes where keys sit, so the generator and the
// lookup must always come from the same source (they do: both include this).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillet::assets::index {

constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The one pass over the path's bytes (FNV-1a, then a finaliser so that both
// halves of the result are usable).
constexpr std::uint64_t hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix(h ^ key.size());
}

constexpr std::size_t bucket_of(std::uint64_t h, std::size_t buckets) {
  return static_cast<std::size_t>((h >> 32) % buckets);
}

// Where a key of hash `h` lands when its bucket was given `displacement`.
constexpr std::size_t slot_of(std::uint64_t h, std::uint32_t displacement, std::size_t slots) {
  return static_cast<std::size_t>(mix(h + displacement * 0x9e3779b97f4a7c15ULL) % slots);
}

// Buckets for `n` keys: about three keys each keeps the build-time search
// short and the index small.
constexpr std::size_t bucket_count(std::size_t n) { return n / 3 + 1; }

}  // namespace quillet::assets::index
