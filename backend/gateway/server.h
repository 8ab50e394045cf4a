// HTTP/1.1 server on Boost.Beast: keep-alive, one request at a time per
// connection (so pipelined requests are answered in order), body and header
// limits, timeouts, CORS, and the hand-off of realtime upgrades.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "config.h"
#include "query.h"

namespace quillet::gateway {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Peer {
  boost::asio::ip::address address;
  bool loopback() const { return address.is_loopback(); }
};

// Sends the answer a handler put into its Response. A handler that answers
// at once calls it before returning; one that waits for the database keeps
// it (it keeps the connection open) and has it called later on the thread
// running context(). Called exactly once per request.
class Finish {
 public:
  Finish(std::shared_ptr<void> owner, void (*send)(void*), boost::asio::io_context& context)
      : owner_(std::move(owner)), send_(send), context_(&context) {}
  void operator()() {
    std::shared_ptr<void> owner = std::move(owner_);
    send_(owner.get());
  }
  boost::asio::io_context& context() const { return *context_; }

 private:
  std::shared_ptr<void> owner_;
  void (*send_)(void*);
  boost::asio::io_context* context_;
};

// Answers one request on an I/O thread; the request and response stay valid
// until finish is called.
using Handler = std::function<void(const Request&, const Peer&, Response&, Finish finish)>;

// Sets a JSON body and status on `res`.
void json_response(Response& res, unsigned status, const nlohmann::json& body);
// The same for a refusal in PostgREST's shape.
void json_response(Response& res, const ApiError& e);

// The value of header `name`, empty when absent.
std::string_view header(const Request& req, std::string_view name);

// Accepts on `acceptor_ioc` and hands each connection to one of `workers`
// in turn. Each worker context is run by exactly one thread: a connection
// then stays on one thread, with no hand-offs between threads per request,
// and that thread's database connections serve all of its requests.
class Server {
 public:
  Server(const Config& cfg, boost::asio::io_context& acceptor_ioc, std::vector<boost::asio::io_context*> workers,
         Handler handler);
  // Binds and starts accepting; throws with a readable message when the
  // address is taken.
  void start();
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillet::gateway
