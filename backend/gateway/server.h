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
#include <nlohmann/json.hpp>

#include "beast_http.h"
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

// The body of an answer sent in pieces while it is made, after its status
// and headers (the Response's, with its Content-Length set to the whole
// body's size), so a large answer is neither held whole in memory nor sent
// in one go that holds up the thread's other connections. Used on the
// thread running the connection.
class Outflow {
 public:
  virtual ~Outflow() = default;
  // Queues bytes of the body. False once enough is queued that the maker
  // should wait for `drained` (or once the client is gone).
  virtual bool write(std::string_view bytes) = 0;
  // The body is complete: what is queued is sent, then the connection reads
  // its next request. Bytes that do not add up to the announced length close
  // the connection instead.
  virtual void end() = 0;
  // Closes the connection short of the announced length, so the client sees
  // a failed answer and can never take what it got for a whole one. Also
  // what dropping an Outflow that was not ended does.
  virtual void abort() = 0;
};

// Sends the answer a handler put into its Response. A handler that answers
// at once calls it before returning; one that waits for the database keeps
// it (it keeps the connection open) and has it called later on the thread
// running context(). Called exactly once per request, or replaced by one
// call of stream().
class Finish {
 public:
  using Stream = std::unique_ptr<Outflow> (*)(std::shared_ptr<void> owner, std::function<void()> drained,
                                              std::function<void()> gone);
  Finish(std::shared_ptr<void> owner, void (*send)(void*), Stream stream, boost::asio::io_context& context)
      : owner_(std::move(owner)), send_(send), stream_(stream), context_(&context) {}
  void operator()() {
    std::shared_ptr<void> owner = std::move(owner_);
    send_(owner.get());
  }
  // Sends the Response's status and headers now and returns the way to send
  // its body. `drained` is called once queued bytes have gone out after a
  // write() that returned false; `gone` when the client can no longer be
  // reached. Neither is called after end() or abort().
  std::unique_ptr<Outflow> stream(std::function<void()> drained, std::function<void()> gone) {
    return stream_(std::move(owner_), std::move(drained), std::move(gone));
  }
  boost::asio::io_context& context() const { return *context_; }

 private:
  std::shared_ptr<void> owner_;
  void (*send_)(void*);
  Stream stream_;
  boost::asio::io_context* context_;
};

// Answers one request on an I/O thread; the request and response stay valid
// until finish is called.
using Handler = std::function<void(const Request&, const Peer&, Response&, Finish finish)>;

// Sets a JSON body and status on `res`.
void json_response(Response& res, unsigned status, const nlohmann::json& body);
// The same for a refusal in PostgREST's shape.
void json_response(Response& res, const ApiError& e);

// Appends the status line and header fields of `res`, through the blank line
// that ends them, as Beast's serializer writes them.
void append_head(std::string& out, const Response& res);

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
