// Random and hostile input to the parsers that read what a client sends: the
// REST query string and its translation to SQL, tokens, and realtime frames.
// Each must answer with a result or a well-formed error, never crash (this
// file also runs under the address and undefined-behaviour sanitizers).
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "change.h"
#include "config.h"
#include "forwarded.h"
#include "jwt.h"
#include "phoenix.h"
#include "query.h"

namespace quillet::gateway {
namespace {

// Rounds per fuzz test; each seed below is fixed, so a failing input recurs on every run and the
// trace names it.
constexpr int kRounds = 20000;

// Joins between zero and max_pieces draws. A draw whose first pick lands on index 0 becomes one
// raw byte; otherwise a second pick chooses the piece, so pieces[0] can still appear. pieces must
// not be empty.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces, int max_pieces) {
  std::uniform_int_distribution<int> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  for (int n = count(rng); n > 0; --n) {
    if (pick(rng) == 0)
      out.push_back(static_cast<char>(byte(rng)));  // now and then a raw byte
    else
      out += pieces[pick(rng)];
  }
  return out;
}

// Error answers are sent as JSON: they must serialize without throwing.
void expect_well_formed(const BuildResult& r, const std::string& input) {
  // An ApiError must carry a status of at least 400, and its body() must dump without throwing,
  // which nlohmann's json does on strings that are not valid UTF-8.
  if (auto* e = std::get_if<ApiError>(&r)) {
    EXPECT_GE(e->status, 400) << input;
    EXPECT_NO_THROW((void)e->body().dump()) << input;
  } else {
    // Any other result holds Built, and a query that translates must give some SQL.
    EXPECT_FALSE(std::get<Built>(r).sql.empty()) << input;
  }
}

TEST(Fuzz, QueryStringsTranslateOrAreRefused) {
  Catalogue cat;
  // The only table, tasks, has columns id and title that the pieces name, so some random filters
  // and orders reach real columns.
  cat.tables["tasks"] = {"tasks", {"id", "list_id", "title", "position", "updated_at", "deleted_at"}, {"id"}};
  const TableInfo& t = cat.tables["tasks"];
  const std::vector<std::string> pieces = {"select=",    "order=",
                                           "limit=",     "offset=",
                                           "id",         "title",
                                           "=",          "&",
                                           ".",          ",",
                                           "(",          ")",
                                           "eq.",        "neq.",
                                           "gt.",        "in.(",
                                           "is.",        "null",
                                           "not.",       "or=(",
                                           "and=(",      "*",
                                           "\"",         "%",
                                           "%2",         "%FF",
                                           "%C3",        "%00",
                                           "+",          "desc",
                                           "nullsfirst", "::",
                                           "->",         "->>",
                                           ":",          "list:lists(*)",
                                           "a.b",        "title=like.*x*",
                                           "%E2%82%AC",  "ilike.",
                                           "cs.{",       "}",
                                           "fts."};
  std::mt19937 rng(20261212);
  Prefer prefer;
  for (int i = 0; i < kRounds; ++i) {
    std::string qs = random_text(rng, pieces, 12);
    // Only query strings that parse_query accepts go on, and every key and value it returns must
    // then be valid UTF-8, whatever percent escapes were decoded.
    auto params = parse_query(qs);
    if (!params) continue;
    for (const auto& [k, v] : *params) ASSERT_TRUE(valid_utf8(k) && valid_utf8(v)) << qs;
    // Select and delete are built from the same parameters with a default Prefer; each must
    // translate or return a serializable error.
    expect_well_formed(build_select(cat, t, *params), qs);
    expect_well_formed(build_delete(cat, t, *params, prefer), qs);
  }
}

TEST(Fuzz, TokensAreVerifiedOrRefused) {
  Config cfg;
  cfg.jwt_secret = "0123456789abcdef0123456789abcdef-fuzz-secret";
  cfg.publishable_key = "sb_publishable_fuzz";
  // A valid token whose exp lies after the 1700000000 used as now in every call below.
  const std::string good = jwt_sign({{"sub", "u1"}, {"role", "authenticated"}, {"exp", 4102444800}}, cfg.jwt_secret);
  // Halves of the valid token let random text splice real token parts together with noise.
  const std::vector<std::string> pieces = {
      "eyJ", ".", "..", "=", "-", "_", "+", "/", "{", "}", "\"", "a", "0", " ", good.substr(0, 20), good.substr(20)};
  std::mt19937 rng(4242);
  std::uniform_int_distribution<std::size_t> at(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < kRounds; ++i) {
    std::string token = random_text(rng, pieces, 10);
    // The random byte can equal the one it replaces, leaving the valid token untouched, which is
    // why the check below compares against good.
    if (i % 2) {  // one flipped byte of a valid token
      token = good;
      token[at(rng)] = static_cast<char>(byte(rng));
    }
    IdentityResult r = resolve_token(token, cfg, 1700000000);
    // No altered token may verify as a user: an identity from it is allowed only if anonymous.
    if (token != good && r.identity) {
      // Only the publishable key's anonymous identity may come out of garbage.
      EXPECT_TRUE(r.identity->anonymous()) << token;
    }
  }
  // Control: the unaltered token still resolves, so the loop does not pass merely because
  // everything is refused.
  EXPECT_TRUE(resolve_token(good, cfg, 1700000000).identity);
}

// A forwarded chain from a trusted proxy names an address it carries or the
// proxy itself, whatever the client put in front.
TEST(Fuzz, ForwardedAddressesAreTakenFromTheChainOrNotAtAll) {
  const auto trusted = TrustedProxies::parse("10.0.0.0/8,::1");
  const auto proxy = boost::asio::ip::make_address("10.0.0.1");
  const std::vector<std::string> pieces = {",",           " ", "\t", "[",    "]", ":", ".",  "10.0.0.2",
                                           "198.51.100.", "7", "::", "ffff", "1", "%", "/8", "::1"};
  std::mt19937 rng(3303);
  for (int i = 0; i < kRounds; ++i) {
    std::string chain = random_text(rng, pieces, 10);
    auto got = client_address(proxy, chain, trusted);
    // The proxy itself is an allowed answer, as when the chain is empty or its right-most entry
    // does not parse.
    bool carried = got == proxy;
    // Otherwise the answer must equal some entry: split on commas, strip blanks and brackets, skip
    // what does not parse, and compare.
    std::istringstream items(chain);
    for (std::string item; !carried && std::getline(items, item, ',');) {
      std::erase_if(item, [](char ch) { return ch == ' ' || ch == '\t' || ch == '[' || ch == ']'; });
      boost::system::error_code ec;
      auto a = boost::asio::ip::make_address(item, ec);
      if (ec) continue;
      // A mapped entry is turned into its IPv4 address first, so it can equal an IPv4 answer.
      if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
      carried = a == got;
    }
    EXPECT_TRUE(carried) << chain << " -> " << got.to_string();
  }
}

TEST(Fuzz, RealtimeFramesDecodeOrAreDropped) {
  // JSON punctuation, the field and event names frames use, and edge values: an escaped NUL, a
  // lone surrogate escape and a number beyond double range.
  const std::vector<std::string> pieces = {"[",
                                           "]",
                                           "{",
                                           "}",
                                           ",",
                                           ":",
                                           "\"",
                                           "null",
                                           "1",
                                           "\"1\"",
                                           "\"realtime:quillet\"",
                                           "\"phx_join\"",
                                           "\"heartbeat\"",
                                           "\"phoenix\"",
                                           "\"topic\"",
                                           "\"event\"",
                                           "\"payload\"",
                                           "\"ref\"",
                                           "\"config\"",
                                           "\"postgres_changes\"",
                                           "\"access_token\"",
                                           "\\u0000",
                                           "\\ud800",
                                           "true",
                                           "-1e999",
                                           "\"filter\"",
                                           "\"id=eq.\""};
  std::mt19937 rng(777);
  // Unary plus turns the captureless lambda into a plain function pointer; every id it hands out
  // is 1, so parse_bindings also meets repeated ids.
  auto next_id = +[]() -> std::int64_t { return 1; };
  for (int i = 0; i < kRounds; ++i) {
    std::string frame = random_text(rng, pieces, 20);
    // Every frame is decoded under both serializers; one that yields a message must re-encode and
    // have its payload parsed as bindings without throwing.
    for (auto s : {realtime::Serializer::v1, realtime::Serializer::v2}) {
      realtime::DecodeResult d = realtime::decode(frame, s);
      if (!d.message) continue;
      EXPECT_NO_THROW((void)realtime::encode(*d.message, s)) << frame;
      EXPECT_NO_THROW((void)realtime::parse_bindings(d.message->payload, next_id)) << frame;
    }
    // parse_change is fed the raw frame whether or not it decoded.
    EXPECT_NO_THROW((void)realtime::parse_change(frame)) << frame;
  }
}

}  // namespace
}  // namespace quillet::gateway
