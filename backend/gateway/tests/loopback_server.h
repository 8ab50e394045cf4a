// An HTTP server of the gateway in this process on a free loopback port,
// running on a thread of its own until the object goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server.h"

namespace quillet::gateway {

class LoopbackServer {
 public:
  // `make_handler` gets the server's io_context, for handlers that post work.
  LoopbackServer(Config cfg, const std::function<Handler(boost::asio::io_context&)>& make_handler)
      : cfg_(std::move(cfg)) {
    namespace net = boost::asio;
    cfg_.host = "127.0.0.1";
    // Port 0 is not readable back from the server: take a free one first.
    {
      net::ip::tcp::acceptor probe(io_, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
      cfg_.port = probe.local_endpoint().port();
    }
    server_.emplace(cfg_, io_, std::vector<net::io_context*>{&io_}, make_handler(io_));
    server_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackServer() {
    server_->stop();
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return cfg_.port; }

 private:
  Config cfg_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ = boost::asio::make_work_guard(io_);
  std::optional<Server> server_;
  std::thread thread_;
};

}  // namespace quillet::gateway
