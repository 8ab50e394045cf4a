// The text steps of answering a request, apart so they can be tested alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillet::assets {

// Bytes as UTF-8 text: every maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
std::string utf8_lossy(std::string_view bytes);

// "%XY" with two hex digits becomes that byte; anything else stays as it is.
// The result is then made valid UTF-8 (U+FFFD for what is not).
std::string percent_decode(std::string_view text);

// The request path of an address: cut at the first "?" or "#", the text after
// the local origin (empty when the address is elsewhere), one trailing "/"
// dropped, percent-decoded, then "index.html" when empty or one leading "/"
// dropped.
std::string request_path(std::string_view request_uri, std::string_view local_origin);

// The table key of a request path: "/" + its segments, split on "/" and "\",
// with empty and "." segments dropped ("..": kept as a segment).
std::string key_of(std::string_view request_path);

}  // namespace quillet::assets
