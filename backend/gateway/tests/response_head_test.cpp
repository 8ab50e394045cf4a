// The head of an answer is written by hand (append_head); it must be the
// bytes Beast's own serializer writes, for every kind of answer sent.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "beast_http.h"
#include "server.h"

namespace quillet::gateway {
namespace {

namespace http = boost::beast::http;

TEST(ResponseHead, IsWhatBeastsSerializerWrites) {
  // [what, how the answer is made]
  const std::pair<const char*, std::function<void(Response&)>> cases[] = {
      {"JSON with CORS",
       [](Response& r) {
         json_response(r, 200, {{"status", "ok"}});
         r.set(http::field::content_range, "0-0/*");
         r.set(http::field::access_control_allow_origin, "*");
       }},
      {"no content", [](Response& r) { r.result(http::status::no_content); }},
      {"refusal that closes",
       [](Response& r) {
         json_response(r, api_error(413, "PGRST413", "The request body is too large"));
         r.keep_alive(false);
       }},
      {"HTTP/1.0 kept alive",
       [](Response& r) {
         r.version(10);
         r.keep_alive(true);
         r.body() = "[]";
       }},
      {"a status Beast has no name for", [](Response& r) { r.result(299); }},
      {"a reason of its own",
       [](Response& r) {
         r.result(http::status::created);
         r.reason("Made");
       }},
      {"a header of its own name", [](Response& r) { r.set("X-Supabase-Api-Version", "2024-01-01"); }},
  };
  for (const auto& [what, make] : cases) {
    Response res;
    res.version(11);
    res.keep_alive(true);
    make(res);
    res.prepare_payload();
    std::ostringstream beast;
    beast << res;
    std::string mine;
    append_head(mine, res);
    EXPECT_EQ(mine + res.body(), beast.str()) << what;
  }
}

}  // namespace
}  // namespace quillet::gateway
