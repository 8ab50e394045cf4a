// Answers whose body is sent in pieces (Outflow), over loopback to a server
// in this process: a slow reader holds the maker back, an ended body is
// whole and the connection serves its next request, and an aborted or
// miscounted body closes the connection short of its length (this file also
// runs under the address and undefined-behaviour sanitizers).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "beast_http.h"
#include "loopback_server.h"
#include "server.h"

namespace quillet::gateway {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kPiece = 10'000;

// The body's bytes: position modulo a prime, so a lost or repeated piece shows.
std::string bytes_at(std::size_t from, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + (from + i) % 23);
  return s;
}

// Makes a body of `length` bytes from the target: /<length>/<how>, where how
// is "end" (whole), "abort" (gives up halfway) or "short" (ends a piece early).
struct Maker : std::enable_shared_from_this<Maker> {
  std::unique_ptr<Outflow> out;
  std::size_t length = 0, made = 0;
  std::string how;
  std::atomic<int>* waits = nullptr;
  std::atomic<int>* gone = nullptr;

  void make() {
    for (;;) {
      std::size_t stop = how == "end" ? length : how == "abort" ? length / 2 : length - kPiece;
      if (made >= stop) break;
      std::size_t n = std::min(kPiece, stop - made);
      bool more = out->write(bytes_at(made, n));
      made += n;
      if (!more) {
        ++*waits;
        return;  // on_drained() goes on
      }
    }
    if (how == "abort")
      out->abort();
    else
      out->end();
    out.reset();
  }
};

Config stream_config() {
  Config cfg;
  cfg.request_timeout_s = 30;
  return cfg;
}

class StreamServer {
 public:
  std::uint16_t port() const { return server_.port(); }
  std::atomic<int> waits{0}, gone{0};

 private:
  // Declared last: the server stops before the counters its handler uses go.
  LoopbackServer server_{stream_config(), [this](net::io_context& io) -> Handler {
                           return [this, &io](const Request& req, const Peer&, Response& res, Finish finish) {
                             std::string target(req.target());
                             auto slash = target.find('/', 1);
                             auto maker = std::make_shared<Maker>();
                             maker->length = std::stoul(target.substr(1, slash - 1));
                             maker->how = target.substr(slash + 1);
                             maker->waits = &waits;
                             maker->gone = &gone;
                             res.result(200);
                             res.set(http::field::content_type, "text/plain");
                             res.content_length(maker->length);
                             // The callbacks hold the maker until the body ends.
                             maker->out = finish.stream([maker] { maker->make(); }, [maker] { ++*maker->gone; });
                             net::post(io, [maker] { maker->make(); });
                           };
                         }};
};

tcp::socket connected(net::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  return socket;
}

void send_get(tcp::socket& socket, const std::string& target) {
  net::write(socket, net::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
}

TEST(StreamedBody, ASlowReaderHoldsTheMakerBackAndGetsTheWholeBody) {
  StreamServer server;
  net::io_context io;
  auto socket = connected(io, server.port());
  constexpr std::size_t kLength = 24 << 20;  // more than the sockets hold
  send_get(socket, "/" + std::to_string(kLength) + "/end");
  // Not reading: the maker fills the queue and waits.
  for (int i = 0; i < 400 && server.waits == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(server.waits.load(), 1);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kLength + 1);
  http::read(socket, buffer, parser);
  auto res = parser.release();
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body().size(), kLength);
  EXPECT_TRUE(res.body() == bytes_at(0, kLength));
  // Kept alive: the next request on the connection is answered.
  send_get(socket, "/5/end");
  http::response<http::string_body> next;
  http::read(socket, buffer, next);
  EXPECT_EQ(next.body(), bytes_at(0, 5));
  EXPECT_EQ(server.gone.load(), 0);
}

TEST(StreamedBody, AnAbortedOrMiscountedBodyClosesTheConnectionShortOfItsLength) {
  StreamServer server;
  for (const char* how : {"abort", "short"}) {
    net::io_context io;
    auto socket = connected(io, server.port());
    send_get(socket, std::string("/") + std::to_string(3 * kPiece) + "/" + how);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    boost::beast::error_code ec;
    http::read(socket, buffer, res, ec);
    EXPECT_EQ(ec, http::error::partial_message) << how << ": " << ec.message();
  }
}

TEST(StreamedBody, AClientThatLeavesIsNoticed) {
  StreamServer server;
  {
    net::io_context io;
    auto socket = connected(io, server.port());
    send_get(socket, "/" + std::to_string(64 << 20) + "/end");
    for (int i = 0; i < 400 && server.waits == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    socket.set_option(net::socket_base::linger(true, 0));  // a reset, not a polite close
  }
  for (int i = 0; i < 400 && server.gone == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.gone.load(), 1);
  // And the server goes on answering.
  net::io_context io;
  auto socket = connected(io, server.port());
  send_get(socket, "/5/end");
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  EXPECT_EQ(res.body(), bytes_at(0, 5));
}

}  // namespace
}  // namespace quillet::gateway
