/*
 * Turns Phoenix channel frames into Message values and back, for either serializer. decode refuses
 * oversized or deeply nested text before parsing, then takes the five fields from an array (v2) or
 * an object (v1, where absent keys read as null) and checks their types. encode writes the same
 * shapes; its second form splices in ready-made payload text. reply builds phx_reply answers that
 * keep the incoming refs and topic.
 */
#include "phoenix.h"

namespace quillet::realtime {

using nlohmann::json;

namespace {

// Nesting deeper than any real message is refused before parsing, so that
// hostile frames cannot make later recursive walks (dump, destruction)
// exhaust the stack.
constexpr int kMaxDepth = 32;

// Counts brackets only outside string literals, so brackets inside text never count. With
// kMaxDepth 32, the 33rd unclosed '[' or '{' returns true.
bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// A ref is a string or null; numbers are accepted and kept as their text,
// since some clients count with integers.
bool read_ref(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (v.is_string()) {
    out = v.get<std::string>();
    return true;
  }
  // Only integers are kept, as their dumped text: 7 becomes "7". Floats, booleans, arrays and
  // objects are refused.
  if (v.is_number_integer()) {
    out = v.dump();
    return true;
  }
  return false;
}

json ref_json(const std::optional<std::string>& r) { return r ? json(*r) : json(nullptr); }

DecodeResult fail(std::string why) {
  DecodeResult r;
  r.error = std::move(why);
  return r;
}

}  // namespace

std::optional<Serializer> serializer_for(std::string_view vsn) {
  if (vsn.empty() || vsn == "1.0.0") return Serializer::v1;
  if (vsn == "2.0.0") return Serializer::v2;
  return std::nullopt;
}

DecodeResult decode(std::string_view frame, Serializer s) {
  if (frame.size() > kMaxFrameBytes) return fail("frame too large");
  if (too_deep(frame)) return fail("frame nested too deeply");
  json doc = json::parse(frame, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("frame is not JSON");

  Message m;
  const json *join_ref, *ref, *topic, *event, *payload;
  if (s == Serializer::v2) {
    if (!doc.is_array() || doc.size() != 5) return fail("expected [join_ref, ref, topic, event, payload]");
    join_ref = &doc[0];
    ref = &doc[1];
    topic = &doc[2];
    event = &doc[3];
    payload = &doc[4];
  } else {
    if (!doc.is_object()) return fail("expected a message object");
    // Absent keys point at this static null. Every other pointer points into doc, which is not
    // changed afterwards, so all five stay valid.
    static const json null_value = nullptr;
    auto field = [&](const char* k) -> const json* {
      auto it = doc.find(k);
      return it == doc.end() ? &null_value : &*it;
    };
    join_ref = field("join_ref");
    ref = field("ref");
    topic = field("topic");
    event = field("event");
    payload = field("payload");
  }
  if (!read_ref(*join_ref, m.join_ref)) return fail("join_ref must be a string or null");
  if (!read_ref(*ref, m.ref)) return fail("ref must be a string or null");
  if (!topic->is_string() || topic->get_ref<const std::string&>().empty())
    return fail("topic must be a non-empty string");
  if (!event->is_string() || event->get_ref<const std::string&>().empty())
    return fail("event must be a non-empty string");
  // A null or absent payload is accepted and becomes an empty object below.
  if (!payload->is_object() && !payload->is_null()) return fail("payload must be an object");
  m.topic = topic->get<std::string>();
  m.event = event->get<std::string>();
  m.payload = payload->is_null() ? json::object() : *payload;
  return DecodeResult{std::move(m), {}};
}

std::string encode(const Message& m, Serializer s) {
  // Invalid UTF-8 from a client (echoed topics) is replaced, never thrown on.
  constexpr auto handler = json::error_handler_t::replace;
  if (s == Serializer::v2) {
    // Compact output (indent -1) with non-ASCII kept as UTF-8 rather than escaped.
    return json::array({ref_json(m.join_ref), ref_json(m.ref), m.topic, m.event, m.payload})
        .dump(-1, ' ', false, handler);
  }
  json o = {{"topic", m.topic},
            {"event", m.event},
            {"payload", m.payload},
            {"ref", ref_json(m.ref)},
            {"join_ref", ref_json(m.join_ref)}};
  return o.dump(-1, ' ', false, handler);
}

// payload_json is appended verbatim. The caller must pass valid JSON text, or the frame is broken.
std::string encode(const Message& m, std::string_view payload_json, Serializer s) {
  constexpr auto handler = json::error_handler_t::replace;
  auto text = [&](const json& v) { return v.dump(-1, ' ', false, handler); };
  std::string out;
  out.reserve(payload_json.size() + m.topic.size() + m.event.size() + 64);
  if (s == Serializer::v2) {
    out.append("[").append(text(ref_json(m.join_ref))).append(",").append(text(ref_json(m.ref))).append(",");
    out.append(text(m.topic)).append(",").append(text(m.event)).append(",").append(payload_json).append("]");
    return out;
  }
  // Keys are written in alphabetical order, the same order the object dump above produces, so both
  // encoders give the same v1 text.
  out.append("{\"event\":").append(text(m.event)).append(",\"join_ref\":").append(text(ref_json(m.join_ref)));
  out.append(",\"payload\":").append(payload_json).append(",\"ref\":").append(text(ref_json(m.ref)));
  out.append(",\"topic\":").append(text(m.topic)).append("}");
  return out;
}

// The status goes into the payload, for example {"status":"ok","response":{}}. The event is always
// phx_reply.
Message reply(const Message& to, std::string_view status, json response) {
  Message r;
  r.join_ref = to.join_ref;
  r.ref = to.ref;
  r.topic = to.topic;
  r.event = "phx_reply";
  r.payload = {{"status", status}, {"response", std::move(response)}};
  return r;
}

}  // namespace quillet::realtime
