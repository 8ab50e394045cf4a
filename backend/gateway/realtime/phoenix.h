// Phoenix channel messages as the realtime client sends and expects them.
//
// Two text serializers exist: vsn 2.0.0 sends JSON arrays
// [join_ref, ref, topic, event, payload], vsn 1.0.0 sends JSON objects with
// the same five keys. Refs are opaque strings or null.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet::realtime {

enum class Serializer { v1, v2 };

// The `vsn` query value of the upgrade request; nullopt for unknown versions.
// An absent vsn means 1.0.0, the Phoenix default.
std::optional<Serializer> serializer_for(std::string_view vsn);

struct Message {
  std::optional<std::string> join_ref;
  std::optional<std::string> ref;
  std::string topic;
  std::string event;
  nlohmann::json payload = nlohmann::json::object();
};

struct DecodeResult {
  std::optional<Message> message;
  std::string error;  // why the frame was refused, when message is empty
};

// Never throws: malformed JSON, wrong shapes, wrong types and oversized or
// deeply nested input all come back as an error.
DecodeResult decode(std::string_view frame, Serializer s);
std::string encode(const Message& m, Serializer s);
// The same with the payload given as JSON text (m.payload is ignored), so a
// payload shared by many receivers is serialized only once.
std::string encode(const Message& m, std::string_view payload_json, Serializer s);

// Frames larger than this are refused before parsing.
inline constexpr std::size_t kMaxFrameBytes = 1 << 20;

// Reply to `to` on the same topic and refs: {"status":..,"response":..}.
Message reply(const Message& to, std::string_view status, nlohmann::json response);

}  // namespace quillet::realtime
