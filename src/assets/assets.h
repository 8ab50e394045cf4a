// The front end's files, carried inside the program, and the answer to one
// request of the web view on the shell's local origin. Pure code: no GTK,
// safe to call from any thread (the table is never written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::assets {

// One file: its "/"-rooted UTF-8 path and its bytes as one Brotli stream.
struct Entry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

// A read-only map from path to file, with a perfect-hash index computed
// ahead of time: one hash of the path picks the only slot the key can be in,
// and one byte-wise comparison decides. The table only views its arrays; the
// generated table keeps them in static storage, TableBuilder (builder.h)
// keeps them for tables made at run time.
class AssetTable {
 public:
  constexpr AssetTable() = default;
  // `slots` holds every entry at the slot its key hashes to (so
  // slots.size() == number of files); `displacements` has one value per
  // bucket of the index.
  constexpr AssetTable(std::uint64_t seed, std::span<const std::uint32_t> displacements, std::span<const Entry> slots)
      : seed_(seed), displacements_(displacements), slots_(slots) {}

  // The file's unpacked bytes; nothing when the key is not in the table or
  // its content does not decode. Decodes anew on every call.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

  // The entry stored under exactly this key, without decoding.
  const Entry* find(std::string_view key) const;

  // The slot a key hashes to (for tests: a stored key sits exactly there).
  std::size_t slot_of(std::string_view key) const;

  std::size_t size() const { return slots_.size(); }
  std::span<const Entry> entries() const { return slots_; }
  std::uint64_t seed() const { return seed_; }
  std::span<const std::uint32_t> displacements() const { return displacements_; }

 private:
  std::uint64_t seed_ = 0;
  std::span<const std::uint32_t> displacements_;
  std::span<const Entry> slots_;
};

// The table of the front-end build (dist/) this program was built with.
// Defined by the generated source in the quillet_embedded library.
const AssetTable& embedded_assets();

// One answer: status, the two headers, body. Nothing else is sent.
struct Response {
  int status = 0;
  std::string content_type;  // Content-Type
  std::string allow_origin;  // Access-Control-Allow-Origin
  std::vector<std::uint8_t> body;
};

// Answers one request of the web view. `request_uri` is the whole address as
// the web view asked for it (query and fragment included); `local_origin` is
// the shell's origin, e.g. "quillet-app://localhost". Never throws on any
// input; unknown paths fall back to "/index.html", and only a table without a
// usable "/index.html" gives status 500.
Response answer(std::string_view request_uri, const AssetTable& table, std::string_view local_origin);

// The Content-Type for a request path (as the handler derives it, without a
// leading "/") and the body that answers it.
std::string content_type(std::string_view request_path, std::span<const std::uint8_t> body);

}  // namespace quillet::assets
