/*
 * Builds and reads the message a second start sends to the first. encode_handover joins the cwd
 * and the arguments with NUL bytes, and decode_handover splits a payload on the separator its tag
 * selects. encode_frame and decode_frame_header put the 12-byte little-endian tag and length
 * header in front of a payload and read it back.
 */
#include "handover.h"

#include "assets/paths.h"

namespace quillet::commands {

std::string encode_handover(std::string_view cwd, const std::vector<std::string>& args) {
  std::string out = assets::utf8_lossy(cwd);
  for (const auto& arg : args) {
    out.push_back('\0');
    out += assets::utf8_lossy(arg);
  }
  return out;
}

std::optional<Handover> decode_handover(uint64_t tag, std::string_view payload) {
  char separator;
  if (tag == kHandoverTag) {
    separator = '\0';
  } else if (tag == kLegacyHandoverTag) {
    separator = '|';
    // Legacy payloads end at their first NUL, so "a|b\0junk" decodes to cwd "a" and args {"b"}.
    payload = payload.substr(0, payload.find('\0'));
  } else {
    return std::nullopt;
  }
  // Split the bytes first: the separators are ASCII and cannot sit inside a
  // valid sequence, and a broken sequence must not swallow one.
  Handover out;
  bool first = true;
  size_t start = 0;
  // The loop runs once per separator plus once more. An empty payload gives cwd "" and no args,
  // and "x\0\0" gives cwd "x" and args {"", ""}.
  for (;;) {
    size_t end = payload.find(separator, start);
    std::string piece = assets::utf8_lossy(payload.substr(start, end == std::string_view::npos ? end : end - start));
    if (first) {
      out.cwd = std::move(piece);
      first = false;
    } else {
      out.args.push_back(std::move(piece));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string encode_frame(uint64_t tag, std::string_view payload) {
  std::string out(kFrameHeaderSize, '\0');
  // Byte i holds bits 8i to 8i+7, so tag 1543 (0x607) is written as 07 06 followed by six zero
  // bytes.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
  auto length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  out.append(payload);
  return out;
}

std::optional<FrameHeader> decode_frame_header(const std::array<unsigned char, kFrameHeaderSize>& b) {
  FrameHeader h{0, 0};
  for (int i = 0; i < 8; ++i) h.tag |= static_cast<uint64_t>(b[i]) << (8 * i);
  for (int i = 0; i < 4; ++i) h.length |= static_cast<uint32_t>(b[8 + i]) << (8 * i);
  // Only the length is judged here; whether the tag is known is left to decode_handover.
  if (h.length > kMaxPayload) return std::nullopt;
  return h;
}

}  // namespace quillet::commands
