#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::commands {

// The single-instance hand-over message: a tag and a payload, as a second
// instance sends them to the first.
inline constexpr uint64_t kHandoverTag = 1543;        // NUL-separated, what we send
inline constexpr uint64_t kLegacyHandoverTag = 1542;  // "|"-separated, accepted only

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const Handover&) const = default;
};

// Tag-1543 payload: cwd, then "\0" + argument for each argument. Both are
// taken as bytes and made valid UTF-8 (invalid sequences become U+FFFD).
std::string encode_handover(std::string_view cwd, const std::vector<std::string>& args);

// Nothing for a tag that is neither 1543 nor 1542.
std::optional<Handover> decode_handover(uint64_t tag, std::string_view payload);

// On the socket a message travels as: tag (u64, little endian), payload
// length (u32, little endian), payload. The receiver answers one byte, 1.
inline constexpr size_t kFrameHeaderSize = 12;
// Argument lists are bounded by the system's ARG_MAX (2 MiB here); a frame
// announcing more than this is garbage and is dropped.
inline constexpr uint32_t kMaxPayload = 4u << 20;

std::string encode_frame(uint64_t tag, std::string_view payload);

struct FrameHeader {
  uint64_t tag;
  uint32_t length;
};
// Nothing when the announced length is beyond kMaxPayload.
std::optional<FrameHeader> decode_frame_header(const std::array<unsigned char, kFrameHeaderSize>& bytes);

}  // namespace quillet::commands
