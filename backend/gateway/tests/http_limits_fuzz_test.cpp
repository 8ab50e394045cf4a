// Random and hostile request heads and bodies against the HTTP server's
// request reading (framing, header and body limits), over loopback to a
// server in this process. Every answer must be a well-formed HTTP response
// with a status the limits explain, and the server must keep accepting
// (this file also runs under the address and undefined-behaviour sanitizers).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "beast_http.h"
#include "realtime_hook.h"
#include "loopback_server.h"
#include "server.h"

namespace quillet::gateway {

// The realtime library is not linked here: an upgrade is simply dropped.
void realtime_accept(boost::beast::tcp_stream stream, UpgradeRequest, std::shared_ptr<void>) {
  boost::beast::error_code ec;
  stream.socket().close(ec);
}

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kMaxBody = 4096;
constexpr std::size_t kHeaderLimit = 32 * 1024;  // the server's own limit
constexpr int kRounds = 2000;

// One server for the whole file, answering 200 with the body's length.
Config limits() {
  Config cfg;
  cfg.max_body_bytes = kMaxBody;
  // Only ends a connection the client would leave hanging; no case does.
  cfg.request_timeout_s = 30;
  return cfg;
}

LoopbackServer& server() {
  static LoopbackServer s(limits(), [](net::io_context&) -> Handler {
    return [](const Request& req, const Peer&, Response& res, Finish finish) {
      json_response(res, 200, {{"length", req.body().size()}});
      finish();
    };
  });
  return s;
}

// Sends `request`, ends the sending side, and reads every answer until the
// server closes. A response that does not parse fails the test.
std::vector<unsigned> exchange(const std::string& request) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server().port()));
  net::write(socket, net::buffer(request));
  socket.shutdown(tcp::socket::shutdown_send);
  std::vector<unsigned> statuses;
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::response<http::string_body> res;
    boost::beast::error_code ec;
    http::read(socket, buffer, res, ec);
    if (ec == http::error::end_of_stream) break;
    EXPECT_FALSE(ec) << "unreadable answer: " << ec.message();
    if (ec) break;
    EXPECT_EQ(res.version(), 11);
    statuses.push_back(res.result_int());
    if (res.result_int() >= 400) {
      EXPECT_NE(res.body().find("\"code\""), std::string::npos) << res.body();
    }
  }
  return statuses;
}

std::string head(const std::string& fields) { return "POST /rest/v1/tasks HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n"; }

struct Case {
  const char* name;
  std::string request;
  unsigned status;  // of the first answer
};

TEST(Fuzz, HttpRequestLimitsAnswerTheRightStatus) {
  const std::string body(kMaxBody, 'b');
  const std::vector<Case> cases = {
      {"body at the limit", head("Content-Length: 4096\r\n") + body, 200},
      {"body over the limit", head("Content-Length: 4097\r\n") + body + "b", 413},
      {"huge declared length", head("Content-Length: 99999999999\r\n"), 413},
      {"chunked over the limit", head("Transfer-Encoding: chunked\r\n") + "1001\r\n" + body + "b\r\n0\r\n\r\n", 413},
      {"chunked within", head("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 200},
      {"header over the limit", head("X-Filler: " + std::string(kHeaderLimit, 'h') + "\r\n"), 431},
      {"many fields over the limit", head([] {
         std::string f;
         for (int i = 0; i < 2000; ++i) f += "X-F" + std::to_string(i) + ": vvvvvvvvvvvvvv\r\n";
         return f;
       }()),
       431},
      {"body cut short", head("Content-Length: 100\r\n") + "short", 400},
      {"negative length", head("Content-Length: -1\r\n"), 400},
      {"two lengths", head("Content-Length: 1\r\nContent-Length: 2\r\n") + "ab", 400},
      {"bad chunk size", head("Transfer-Encoding: chunked\r\n") + "zz\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"binary garbage", std::string("\x01\x02\xff\xfe\r\n\r\n", 8), 400},
      {"field without colon", head("NoColonHere\r\n"), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned> statuses = exchange(c.request);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), c.status);
  }
}

TEST(Fuzz, RandomRequestsGetWellFormedAnswers) {
  const std::vector<std::string> methods = {"GET", "POST", "PATCH", "DELETE", "OPTIONS", "PUT", "G\x01T", ""};
  const std::vector<std::string> pieces = {"Content-Length: ",
                                           "Transfer-Encoding: chunked",
                                           "Content-Type: application/json",
                                           "Connection: close",
                                           "Expect: 100-continue",
                                           ":",
                                           " ",
                                           "\r\n",
                                           "\n",
                                           "\r",
                                           "0",
                                           "1",
                                           "4096",
                                           "4097",
                                           "ffffffffffffffff",
                                           "-",
                                           "X-A",
                                           "\t",
                                           "\x7f",
                                           "\xff",
                                           "HTTP/1.1",
                                           std::string("\0", 1)};
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<int> coin(0, 3);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<std::size_t> pick_method(0, methods.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> count(0, 30);
  std::uniform_int_distribution<std::size_t> length(0, 2 * kMaxBody);
  std::uniform_int_distribution<std::size_t> filler(0, kHeaderLimit + 4096);

  for (int i = 0; i < kRounds; ++i) {
    std::string request;
    std::optional<unsigned> expected;
    if (coin(rng) == 0) {
      // Pure noise from the pieces and raw bytes.
      for (int n = count(rng); n > 0; --n)
        request += coin(rng) == 0 ? std::string(1, static_cast<char>(byte(rng))) : pieces[pick(rng)];
    } else {
      // A well-framed head with a random header size, declared length and
      // body length, whose first answer the limits decide.
      std::string fields = "Host: x\r\n";
      std::size_t pad = coin(rng) == 0 ? filler(rng) : 0;
      if (pad > 0) fields += "X-Pad: " + std::string(pad, 'p') + "\r\n";
      std::size_t declared = length(rng);
      std::size_t sent = coin(rng) == 0 ? length(rng) % (declared + 1) : declared;
      fields += "Content-Length: " + std::to_string(declared) + "\r\n";
      request =
          "POST /rest/v1/tasks?id=eq." + std::to_string(i) + " HTTP/1.1\r\n" + fields + "\r\n" + std::string(sent, 'b');
      if (request.size() - sent > kHeaderLimit)
        expected = 431;
      else if (declared > kMaxBody)
        expected = 413;
      else
        expected = sent < declared ? 400 : 200;
      // Now and then a second, random request behind a complete one (behind
      // a short body it would be read as the rest of the body).
      if (*expected == 200 && coin(rng) == 0) {
        request += methods[pick_method(rng)] + " / HTTP/1.1\r\n" + pieces[pick(rng)] + "\r\n\r\n";
      }
    }
    SCOPED_TRACE("round " + std::to_string(i) + ": " + request.substr(0, 200));
    std::vector<unsigned> statuses = exchange(request);
    for (unsigned s : statuses) EXPECT_TRUE(s == 200 || s == 204 || s == 400 || s == 413 || s == 431) << s;
    if (expected) {
      ASSERT_FALSE(statuses.empty());
      EXPECT_EQ(statuses.front(), *expected);
    }
  }
  // Still serving after all of it.
  std::vector<unsigned> after = exchange("GET /rest/v1/tasks HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.front(), 200u);
}

}  // namespace
}  // namespace quillet::gateway
