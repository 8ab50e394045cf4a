/*
 * Chooses a Content-Type from a request path and the body that answers it. A decisive extension
 * wins first; then the body is sniffed against fixed binary signatures and then HTML, XML and
 * script markers; then a fallback extension table is consulted; and text/html is the final
 * default. sniff reports byte-order marks as text/plain, but content_type discards that result so
 * that the fallback extensions or the default decide.
 */
#include <array>

#include "assets.h"

namespace quillet::assets {
namespace {

using namespace std::string_view_literals;

// A fixed signature: body[offset + i] & mask[i] == pattern[i] for every i
// (an empty mask means every bit counts).
struct Signature {
  // The bytes the body must start with, compared from its first byte.
  std::string_view pattern;
  // Either empty or exactly as long as pattern.
  std::string_view mask;
  std::string_view type;
};

// Ordered: the first match wins. Binary formats first, then the text ones,
// whose markers are short and could appear in anything.
constexpr std::array kSignatures{
    // images
    Signature{"\x89PNG\r\n\x1A\n"sv, ""sv, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, ""sv, "image/jpeg"sv},
    Signature{"GIF87a"sv, ""sv, "image/gif"sv},
    Signature{"GIF89a"sv, ""sv, "image/gif"sv},
    Signature{"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    Signature{"\0\0\x01\0"sv, ""sv, "image/vnd.microsoft.icon"sv},
    Signature{"II*\0"sv, ""sv, "image/tiff"sv},
    Signature{"MM\0*"sv, ""sv, "image/tiff"sv},
    Signature{"BM"sv, ""sv, "image/bmp"sv},
    // audio
    Signature{"ID3"sv, ""sv, "audio/mpeg"sv},
    Signature{"OggS\0"sv, ""sv, "audio/ogg"sv},
    Signature{"fLaC"sv, ""sv, "audio/flac"sv},
    Signature{"MThd\0\0\0\x06"sv, ""sv, "audio/midi"sv},
    Signature{"RIFF\0\0\0\0WAVE"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "audio/wav"sv},
    // video
    Signature{"\0\0\0\0ftyp"sv, "\0\0\0\0\xFF\xFF\xFF\xFF"sv, "video/mp4"sv},
    Signature{"\x1A\x45\xDF\xA3"sv, ""sv, "video/webm"sv},
    Signature{"RIFF\0\0\0\0AVI "sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "video/x-msvideo"sv},
    // fonts
    Signature{"wOFF"sv, ""sv, "application/font-woff"sv},
    Signature{"wOF2"sv, ""sv, "application/font-woff"sv},
    Signature{"\0\x01\0\0"sv, ""sv, "font/ttf"sv},
    Signature{"OTTO"sv, ""sv, "font/otf"sv},
    Signature{"ttcf"sv, ""sv, "font/collection"sv},
    // archives
    Signature{"PK\x03\x04"sv, ""sv, "application/zip"sv},
    Signature{"\x1F\x8B\x08"sv, ""sv, "application/gzip"sv},
    Signature{"7z\xBC\xAF\x27\x1C"sv, ""sv, "application/x-7z-compressed"sv},
    Signature{"Rar!\x1A\x07"sv, ""sv, "application/vnd.rar"sv},
    Signature{"\xFD"
              "7zXZ\0"sv,
              ""sv, "application/x-xz"sv},
    Signature{"BZh"sv, ""sv, "application/x-bzip2"sv},
    // documents
    Signature{"%PDF-"sv, ""sv, "application/pdf"sv},
    Signature{"%!PS-Adobe-"sv, ""sv, "application/postscript"sv},
    Signature{"{\\rtf"sv, ""sv, "application/rtf"sv},
    // executables
    Signature{"\x7F"
              "ELF"sv,
              ""sv, "application/x-executable"sv},
    Signature{"\0asm"sv, ""sv, "application/wasm"sv},
    Signature{"MZ"sv, ""sv, "application/vnd.microsoft.portable-executable"sv},
};

// Markers of an HTML document, after leading white space, compared without
// regard to ASCII case and followed by a space or ">".
constexpr std::array kHtmlMarkers{
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,   "<DIV"sv, "<FONT"sv,
    "<TABLE"sv,         "<A"sv,    "<STYLE"sv, "<TITLE"sv,  "<B"sv,      "<BODY"sv, "<BR"sv,  "<P"sv,
    "<!--"sv,
};

// Byte-order marks say "text" and nothing more; the caller goes on by extension.
constexpr std::array kPlainTextMarks{"\xEF\xBB\xBF"sv, "\xFE\xFF"sv, "\xFF\xFE"sv};

// Only A to Z change, so any other byte, including non-ASCII ones, compares exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool matches(std::string_view body, const Signature& s) {
  // A body shorter than the pattern never matches.
  if (body.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    // A zero mask byte lets any body byte match, since the pattern byte there is 0: in the WebP
    // entry, for example, the four RIFF size bytes are ignored and only "RIFF" and "WEBPVP" count.
    const auto m = s.mask.empty() ? 0xFFu : static_cast<unsigned char>(s.mask[i]);
    if ((static_cast<unsigned char>(body[i]) & m) != static_cast<unsigned char>(s.pattern[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

std::string_view skip_white_space(std::string_view body) {
  // Skips tab, LF, FF, CR and space; a body that is empty or all white space gives an empty view.
  const std::size_t start = body.find_first_not_of("\t\n\f\r "sv);
  return start == std::string_view::npos ? std::string_view{} : body.substr(start);
}

std::string_view sniff(std::string_view body) {
  for (const Signature& s : kSignatures)
    if (matches(body, s)) return s.type;

  const std::string_view text = skip_white_space(body);
  for (std::string_view marker : kHtmlMarkers) {
    // The marker must be followed by a space or ">", and the text must be longer than the marker.
    // For example, "<br>" fails "<B" because its third byte is "r", then fails "<BODY", and then
    // matches "<BR" followed by ">".
    if (starts_with_ignoring_case(text, marker) && text.size() > marker.size() &&
        (text[marker.size()] == ' ' || text[marker.size()] == '>'))
      return "text/html";
  }
  // Case-sensitive, but checked after leading white space, unlike the two checks below, which look
  // at the raw body.
  if (text.starts_with("<?xml"sv)) return "text/xml";
  if (body.starts_with("#!"sv)) return "text/x-shellscript";
  for (std::string_view mark : kPlainTextMarks)
    if (body.starts_with(mark)) return "text/plain";
  // An empty view means nothing was recognised.
  return {};
}

// The last non-empty piece of the path split at ".", in ASCII lower case.
std::string extension_of(std::string_view path) {
  std::string_view ext;
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    // With no dot left, substr takes the rest of the path as the last piece.
    const std::string_view piece = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Empty pieces are skipped, so "/a.min.js" gives "js", "x.css." gives "css", and a path with
    // no dot, such as "about", gives the whole path.
    if (!piece.empty()) ext = piece;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string lower(ext);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

struct ByExtension {
  std::string_view ext;
  std::string_view type;
};

// Extensions that settle the type before the body is examined.
constexpr std::array kDecisive{
    ByExtension{"css", "text/css"},          ByExtension{"less", "text/css"},
    ByExtension{"sass", "text/css"},         ByExtension{"styl", "text/css"},
    ByExtension{"csv", "text/csv"},          ByExtension{"html", "text/html"},
    ByExtension{"js", "text/javascript"},    ByExtension{"mjs", "text/javascript"},
    ByExtension{"json", "application/json"}, ByExtension{"jsonld", "application/ld+json"},
    ByExtension{"svg", "image/svg+xml"},     ByExtension{"txt", "text/plain"},
};

// Consulted only when sniffing recognised nothing or only a byte-order mark.
constexpr std::array kFallback{
    ByExtension{"bin", "application/octet-stream"},
    ByExtension{"ico", "image/vnd.microsoft.icon"},
    ByExtension{"mp4", "video/mp4"},
    ByExtension{"rtf", "application/rtf"},
};

template <std::size_t N>
std::string_view by_extension(const std::array<ByExtension, N>& table, std::string_view ext) {
  // Linear scan; no entry is empty, so an empty extension never matches.
  for (const ByExtension& e : table)
    if (e.ext == ext) return e.type;
  return {};
}

}  // namespace

std::string content_type(std::string_view request_path, std::span<const std::uint8_t> body) {
  const std::string ext = extension_of(request_path);
  // A decisive extension wins over the body, so a PNG served as "x.css" is still text/css.
  if (std::string_view t = by_extension(kDecisive, ext); !t.empty()) return std::string(t);

  const std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
  // A text/plain result from a byte-order mark is ignored here: a BOM body at "data.bin" gets
  // application/octet-stream, and one with no known extension falls through to text/html.
  if (std::string_view t = sniff(bytes); !t.empty() && t != "text/plain") return std::string(t);

  if (std::string_view t = by_extension(kFallback, ext); !t.empty()) return std::string(t);
  // The default when neither the extension nor the body told anything.
  return "text/html";
}

}  // namespace quillet::assets
