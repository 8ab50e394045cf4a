/*
 * Tests the channel frame codec: choosing a serializer from the client's vsn, decoding frames into
 * Message, and encoding replies and events. v2 frames are five-element arrays of join_ref, ref,
 * topic, event and payload, while v1 frames are objects carrying the same fields by name. decode
 * reports refusals through an error string instead of exceptions. encode also takes an already
 * serialized payload and must then give the same frame.
 */
#include "phoenix.h"

#include <gtest/gtest.h>

namespace quillet::realtime {
namespace {

using nlohmann::json;

// 2.0.0 picks v2, and 1.0.0 or an empty vsn picks v1. Any other text, including the shortened 2.0,
// gets no serializer.
TEST(Phoenix, SerializerFromVsn) {
  EXPECT_EQ(serializer_for("2.0.0"), Serializer::v2);
  EXPECT_EQ(serializer_for("1.0.0"), Serializer::v1);
  EXPECT_EQ(serializer_for(""), Serializer::v1);
  EXPECT_FALSE(serializer_for("3.0.0"));
  EXPECT_FALSE(serializer_for("2.0"));
}

// The same join, framed both ways, must decode to identical fields.
TEST(Phoenix, DecodesTheClientsJoinInBothSerializers) {
  const char* v2 =
      R"(["6","6","realtime:quillet","phx_join",{"config":{"postgres_changes":[{"event":"*","schema":"public"}]},"access_token":"x"}])";
  const char* v1 =
      R"({"topic":"realtime:quillet","event":"phx_join","payload":{"config":{"postgres_changes":[{"event":"*","schema":"public"}]},"access_token":"x"},"ref":"6","join_ref":"6"})";
  for (auto [text, s] : {std::pair{v2, Serializer::v2}, std::pair{v1, Serializer::v1}}) {
    auto d = decode(text, s);
    ASSERT_TRUE(d.message) << d.error;
    EXPECT_EQ(d.message->join_ref, "6");
    EXPECT_EQ(d.message->ref, "6");
    EXPECT_EQ(d.message->topic, "realtime:quillet");
    EXPECT_EQ(d.message->event, "phx_join");
    EXPECT_EQ(d.message->payload["access_token"], "x");
  }
}

// A null or missing join_ref leaves it unset, and an integer ref becomes its decimal text. A null
// payload becomes an empty object.
TEST(Phoenix, HeartbeatWithNullJoinRefAndIntegerRefs) {
  auto d = decode(R"([null,"11","phoenix","heartbeat",{}])", Serializer::v2);
  ASSERT_TRUE(d.message);
  EXPECT_FALSE(d.message->join_ref);
  EXPECT_EQ(d.message->ref, "11");

  d = decode(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":12})", Serializer::v1);
  ASSERT_TRUE(d.message);
  EXPECT_FALSE(d.message->join_ref);  // absent key
  EXPECT_EQ(d.message->ref, "12");

  d = decode(R"([null,null,"t","e",null])", Serializer::v2);
  ASSERT_TRUE(d.message);
  EXPECT_TRUE(d.message->payload.is_object());
}

// Each case must give no message and a reason without throwing. The cases cover the wrong framing,
// the wrong element count, a non-string or empty topic and a missing event. They also cover refs
// that are objects or fractional numbers, non-object payloads, bad UTF-8, very deep arrays or
// objects, and a frame over kMaxFrameBytes.
TEST(Phoenix, MalformedFramesAreRefusedNeverThrown) {
  struct Case {
    const char* name;
    std::string text;
    Serializer s;
  };
  std::vector<Case> cases = {
      {"empty", "", Serializer::v2},
      {"not json", "hello", Serializer::v2},
      {"truncated", R"(["1","1","t","phx_join",{)", Serializer::v2},
      {"object for v2", R"({"topic":"t","event":"e","payload":{}})", Serializer::v2},
      {"array for v1", R"(["1","1","t","e",{}])", Serializer::v1},
      {"four elements", R"(["1","1","t","e"])", Serializer::v2},
      {"six elements", R"(["1","1","t","e",{},1])", Serializer::v2},
      {"topic not text", R"(["1","1",5,"e",{}])", Serializer::v2},
      {"empty topic", R"(["1","1","","e",{}])", Serializer::v2},
      {"event missing", R"({"topic":"t","payload":{}})", Serializer::v1},
      {"ref an object", R"([{},"1","t","e",{}])", Serializer::v2},
      {"ref a float", R"(["1",1.5,"t","e",{}])", Serializer::v2},
      {"payload an array", R"(["1","1","t","e",[]])", Serializer::v2},
      {"payload a string", R"({"topic":"t","event":"e","payload":"x"})", Serializer::v1},
      {"invalid utf-8", "[\"1\",\"1\",\"t\xff\xfe\",\"e\",{}]", Serializer::v2},
      {"deep nesting", "[\"1\",\"1\",\"t\",\"e\"," + std::string(100000, '[') + std::string(100000, ']') + "]",
       Serializer::v2},
      {"deep objects", "{\"payload\":" + std::string(5000, '{') + "}", Serializer::v1},
      {"too large", "[\"1\",\"1\",\"t\",\"e\",{\"x\":\"" + std::string(kMaxFrameBytes, 'a') + "\"}]", Serializer::v2},
  };
  for (const auto& c : cases) {
    DecodeResult d;
    EXPECT_NO_THROW(d = decode(c.text, c.s)) << c.name;
    EXPECT_FALSE(d.message) << c.name;
    EXPECT_FALSE(d.error.empty()) << c.name;
  }
}

TEST(Phoenix, BracketsInsideStringsDoNotCountAsNesting) {
  // 200 brackets and an escaped quote inside a string must not count toward the nesting limit; the
  // decoded string is 201 characters.
  std::string deep_text = "[\"1\",\"1\",\"t\",\"e\",{\"s\":\"" + std::string(200, '[') + "\\\"" + "\"}]";
  auto d = decode(deep_text, Serializer::v2);
  ASSERT_TRUE(d.message) << d.error;
  EXPECT_EQ(d.message->payload["s"].get<std::string>().size(), 201u);
}

TEST(Phoenix, EncodesRepliesAndEventsAsTheClientReadsThem) {
  Message join;
  join.join_ref = "6";
  join.ref = "6";
  join.topic = "realtime:quillet";
  join.event = "phx_join";
  // reply copies the join's refs, topic and phx_reply event, and wraps the response with a status.
  // The exact v2 text shows object keys coming out sorted, id before schema.
  Message r =
      reply(join, "ok", {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"id", 7}}})}});

  EXPECT_EQ(
      encode(r, Serializer::v2),
      R"(["6","6","realtime:quillet","phx_reply",{"response":{"postgres_changes":[{"event":"*","id":7,"schema":"public"}]},"status":"ok"}])");
  json v1 = json::parse(encode(r, Serializer::v1));
  EXPECT_EQ(v1["topic"], "realtime:quillet");
  EXPECT_EQ(v1["event"], "phx_reply");
  EXPECT_EQ(v1["ref"], "6");
  EXPECT_EQ(v1["join_ref"], "6");
  EXPECT_EQ(v1["payload"]["status"], "ok");

  Message ev;
  ev.topic = "realtime:quillet";
  ev.event = "postgres_changes";
  ev.payload = {{"ids", {7}}};
  // An event with no refs encodes them as null. Decoding either framing gives back no ref and the
  // same payload.
  EXPECT_EQ(encode(ev, Serializer::v2), R"([null,null,"realtime:quillet","postgres_changes",{"ids":[7]}])");
  // Round trip through both serializers.
  for (auto s : {Serializer::v1, Serializer::v2}) {
    auto d = decode(encode(ev, s), s);
    ASSERT_TRUE(d.message);
    EXPECT_FALSE(d.message->ref);
    EXPECT_EQ(d.message->payload, ev.payload);
  }
}

// Passing the payload's own dump must give the same frame, byte for byte in v2, even with a topic
// whose quote needs escaping.
TEST(Phoenix, PreserializedPayloadsGiveTheSameFrames) {
  Message m;
  m.join_ref = "3";
  m.topic = "realtime:quill\"et";
  m.event = "postgres_changes";
  m.payload = {{"ids", {7, 8}}, {"data", {{"table", "tasks"}, {"record", {{"id", "a"}}}}}};
  for (auto s : {Serializer::v1, Serializer::v2})
    EXPECT_EQ(json::parse(encode(m, m.payload.dump(), s)), json::parse(encode(m, s)));
  EXPECT_EQ(encode(m, m.payload.dump(), Serializer::v2), encode(m, Serializer::v2));
}

// A topic with an invalid UTF-8 byte must still encode without throwing, and the output must
// decode as a v2 frame.
TEST(Phoenix, EncodingInvalidUtf8DoesNotThrow) {
  Message m;
  m.topic = "bad\xff";
  m.event = "phx_reply";
  std::string out;
  EXPECT_NO_THROW(out = encode(m, Serializer::v2));
  EXPECT_TRUE(decode(out, Serializer::v2).message);
}

}  // namespace
}  // namespace quillet::realtime
