/*
 * Turns a request address into an asset key and makes bytes valid UTF-8. request_path cuts the
 * query and fragment, drops the local origin and one trailing slash, then percent-decodes.
 * percent_decode passes its bytes through utf8_lossy, so the path is always valid UTF-8 before
 * key_of splits it into segments. utf8_lossy walks the bytes with sequence_at, copying each valid
 * sequence and writing one replacement for each broken prefix.
 */
#include "paths.h"

namespace quillet::assets {
namespace {

// Appended once for each broken prefix that sequence_at reports.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or the length of the maximal
// prefix of one that is broken (negated), so the caller emits one U+FFFD per
// broken prefix the way browsers do.
int sequence_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  // lo and hi bound only the first continuation byte and then widen to 80..BF, so E0 A0 80 is
  // valid but E0 80 80 stops at -1.
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // Running short counts the lead and the good continuations as one broken prefix, so F0 90 at
    // the end gives -2.
    if (i + k >= s.size()) return -k;
    const auto c = static_cast<unsigned char>(s[i + k]);
    // The failing byte is not consumed, so it starts the next sequence.
    if (c < lo || c > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without two hex digits after it the percent sign stays as it is. Decoded bytes are not
    // scanned again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      raw.push_back(text[i]);
    }
  }
  return utf8_lossy(raw);
}

std::string request_path(std::string_view request_uri, std::string_view local_origin) {
  std::string_view address = request_uri.substr(0, request_uri.find_first_of("?#"));
  std::string_view path;
  if (address.starts_with(local_origin)) path = address.substr(local_origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string key_of(std::string_view request_path) {
  std::string key;
  key.reserve(request_path.size() + 1);
  std::size_t start = 0;
  // start may equal the size so that the text after the last separator is read. For example,
  // "./a//b" gives "/a/b".
  while (start <= request_path.size()) {
    std::size_t end = request_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = request_path.size();
    const std::string_view segment = request_path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key.push_back('/');
      key.append(segment);
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace quillet::assets
