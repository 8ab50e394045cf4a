/*
 * Serves HTTP/1.1 over Boost.Beast: Server starts a listener that hands each accepted socket,
 * admitted or refused under the connection caps, to a worker io_context picked in turn, where it
 * becomes a Session. A Session reads one request at a time, answers CORS preflights itself, gives
 * WebSocket upgrades on the realtime path away, and passes every other request to the handler with
 * a Finish. The answer goes back either whole (answer, then write) or streamed through a
 * SessionOutflow (begin_body, body_write, pump, on_body_written), with high and low marks pacing
 * the maker. Refused and malformed requests get one JSON error, then the connection is closed
 * after draining what the client still sends.
 */
#include "server.h"

#include <array>
#include <cstdlib>
#include <deque>
#include <iostream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "forwarded.h"
#include "listener.h"
#include "realtime_hook.h"

namespace quillet::gateway {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Sent in a preflight answer only when the browser listed no headers of its own in
// Access-Control-Request-Headers.
constexpr const char* kAllowHeaders =
    "apikey, authorization, x-client-info, content-type, prefer, x-supabase-api-version, x-retry-count, "
    "accept-profile, content-profile, range, x-upsert";
constexpr const char* kAllowMethods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";
constexpr const char* kExposeHeaders = "X-Supabase-Api-Version, Content-Range, Content-Location, Location";
// Applied to each request's parser; headers over it fail the read with header_limit and get a 431.
constexpr std::size_t kHeaderLimit = 32 * 1024;
// A streamed body goes out in pieces of about this size; its maker waits
// while more than the high mark is queued, until it is down to the low mark.
constexpr std::size_t kPiece = 64 * 1024;
// With these marks, body_write returns false once 1 MiB is queued and unwritten, and the maker's
// drained callback runs after writes bring that down to 256 KiB or less.
constexpr std::size_t kHighWater = 1024 * 1024;
constexpr std::size_t kLowWater = 256 * 1024;

// The development endpoints hand out sign-in links: no web page of another
// origin may read them, so they get no CORS headers at all.
bool cross_origin_allowed(std::string_view target) { return target.substr(0, 6) != "/_dev/"; }

// Exposing these headers lets browser scripts of any origin read Content-Range and the others, not
// just the body.
void add_cors(Response& res) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_expose_headers, kExposeHeaders);
}

// Kept alive only by the shared_ptr captured in each pending async handler, in Finish and in a
// SessionOutflow; once none is left, the connection's socket goes with it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const net::ip::address& peer, net::io_context& context, const Config& cfg,
          const Handler& handler, connections::Admission::Slot slot)
      : stream_(std::move(socket)), context_(context), cfg_(cfg), handler_(handler), slot_(std::move(slot)) {
    // Both start as the socket's peer; peer_ is replaced per request by client_address when
    // trusted proxies are configured.
    peer_.address = socket_peer_ = peer;
  }

  void run() { read(); }

  // Over a connection cap: a JSON 503 the client library shows as the
  // request's error (a bare close would read as "fetch failed"), then close.
  void refuse(std::size_t total, std::size_t per_address) {
    // The admission slot stays held until the session ends; draining_ makes close() read off the
    // rest of the request so the 503 is read before the connection goes.
    res_ = Response();
    res_.version(11);
    json_response(res_, api_error(503, "PGRST503", "Too many connections to the service; try again shortly",
                                  "The limits are " + std::to_string(per_address) +
                                      " open connections per address and " + std::to_string(total) + " in all"));
    res_.set(http::field::retry_after, "1");
    res_.keep_alive(false);
    add_cors(res_);
    draining_ = true;
    write(true);
  }

 private:
  void read() {
    // A fresh parser per request, since the previous one gave up its message to req_.
    parser_.emplace();
    parser_->body_limit(cfg_.max_body_bytes);
    parser_->header_limit(kHeaderLimit);
    // The timer covers reading the whole request, headers and body; when it fires, on_read sees
    // timeout and closes without an answer.
    stream_.expires_after(std::chrono::seconds(cfg_.request_timeout_s));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    // Ordinary ends of a connection (client closed, timed out, shut down): nothing is answered.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        ec == net::error::connection_reset || ec == net::error::eof)
      return close();
    if (ec) {
      // Bad framing: answer once, then drop the connection, since the stream
      // position is no longer trustworthy.
      Response& res = res_;
      res = Response();
      res.version(11);
      if (ec == http::error::body_limit)
        json_response(res, api_error(413, "PGRST413", "The request body is too large",
                                     "The limit is " + std::to_string(cfg_.max_body_bytes) + " bytes"));
      else if (ec == http::error::header_limit)
        json_response(res, api_error(431, "PGRST431", "The request headers are too large"));
      else
        json_response(res, api_error(400, "PGRST000", "Malformed HTTP request", ec.message()));
      res.keep_alive(false);
      draining_ = true;
      return write(true);
    }
    req_ = parser_->release();
    Request& req = req_;
    if (beast::websocket::is_upgrade(req)) {
      std::string_view target(req.target().data(), req.target().size());
      // The query string is cut off first, so "/realtime/v1/websocket?x=1" matches; upgrades to
      // any other path go on as ordinary requests.
      if (target.substr(0, target.find('?')) == "/realtime/v1/websocket") {
        // Without this the request timeout would cut the WebSocket once it ran out.
        stream_.expires_never();
        // The stream and the slot move out, so this session holds nothing more and ends when its
        // last shared_ptr goes.
        realtime_accept(std::move(stream_), std::move(req), std::move(slot_));
        return;
      }
    }
    Response& res = res_;
    res = Response();
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    // Lets answer() or begin_body() run once for this request.
    answered_ = false;
    cors_ = cross_origin_allowed(std::string_view(req.target().data(), req.target().size()));
    // Preflights never reach the handler; on a path without CORS the 204 goes out with no CORS
    // headers.
    if (req.method() == http::verb::options) {
      res.result(http::status::no_content);
      if (!cors_) return answer();
      auto requested = req[http::field::access_control_request_headers];
      // Echoing what the browser asked for allows any header; without a list the fixed set is
      // offered.
      res.set(http::field::access_control_allow_headers,
              requested.empty() ? beast::string_view(kAllowHeaders) : requested);
      res.set(http::field::access_control_allow_methods, kAllowMethods);
      res.set(http::field::access_control_max_age, "86400");
      return answer();
    }
    std::string forwarded;
    // Several X-Forwarded-For headers are joined with commas in their order, as one list.
    if (!cfg_.trusted_proxies.empty())
      for (auto [f, end] = req.equal_range("x-forwarded-for"); f != end; ++f)
        forwarded.append(forwarded.empty() ? "" : ",").append(f->value().data(), f->value().size());
    peer_.address = client_address(socket_peer_, forwarded, cfg_.trusted_proxies);
    try {
      // Finish holds a shared_ptr to this session, so it lives until the handler answers, at once
      // or later from another callback.
      handler_(req, peer_, res, Finish(shared_from_this(), &Session::answer_of, &Session::stream_of, context_));
    } catch (const std::exception& e) {
      std::cerr << "gateway: request failed: " << e.what() << "\n";
      // If the handler had answered or begun streaming before throwing, nothing more is written.
      if (answered_) return;
      res = Response();
      res.version(req.version());
      res.keep_alive(req.keep_alive());
      json_response(res, api_error(500, "PGRST500", "Internal server error"));
      answer();
    }
  }

  static void answer_of(void* self) { static_cast<Session*>(self)->answer(); }
  static std::unique_ptr<Outflow> stream_of(std::shared_ptr<void> owner, std::function<void()> drained,
                                            std::function<void()> gone);

 public:
  // The streamed body's side of Outflow.
  bool body_write(std::string_view bytes) {
    // False after the body ended or was aborted, so late writes are dropped.
    if (body_ != Body::kOpen) return false;
    body_bytes_ += bytes.size();
    piece_.append(bytes);
    queued_ += bytes.size();
    // Bytes are held in piece_ until at least 64 KiB gather; a smaller remainder waits for the
    // next write or body_end.
    if (piece_.size() >= kPiece) {
      out_.push_back(std::move(piece_));
      piece_.clear();
      pump();
    }
    // queued_ counts the head and every byte not yet confirmed written, piece_ included; at 1 MiB
    // the maker is told to wait and want_drained_ asks for a callback.
    if (queued_ < kHighWater) return true;
    want_drained_ = true;
    return false;
  }

  void body_end() {
    if (body_ != Body::kOpen) return;
    // The announced Content-Length is already sent, so a different byte count can only end in a
    // cut connection.
    if (body_bytes_ != announced_) {
      std::cerr << "gateway: a streamed answer of " << body_bytes_ << " bytes does not match its announced length\n";
      return body_abort();
    }
    if (!piece_.empty()) out_.push_back(std::move(piece_));
    piece_.clear();
    body_ = Body::kEnded;
    // Letting go of the callbacks releases what the maker captured; nothing calls back after the
    // end.
    on_drained_ = on_gone_ = nullptr;
    // Everything already written: finish now, since no write completion will come to do it.
    if (!body_writing_ && out_.empty()) return body_done();
    pump();
  }

  void body_abort() {
    if (body_ != Body::kOpen) return;
    body_ = Body::kOver;
    on_drained_ = on_gone_ = nullptr;
    // A closed connection short of the announced length: no client takes
    // the part it got for the whole answer.
    beast::error_code ec;
    // A write in progress then fails; on_body_written returns early because the body is kOver.
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

 private:
  void begin_body(std::function<void()> drained, std::function<void()> gone) {
    answered_ = true;
    if (cors_) add_cors(res_);
    // Last, where a whole answer has it too.
    std::string length(res_[http::field::content_length]);
    res_.erase(http::field::content_length);
    res_.set(http::field::content_length, length);
    // A missing header parses as 0, so any body byte would then fail the length check at body_end.
    announced_ = std::strtoull(length.c_str(), nullptr, 10);
    out_.clear();
    // The first queued piece is the status line and headers.
    out_.emplace_back();
    append_head(out_.back(), res_);
    queued_ = out_.back().size();
    body_bytes_ = 0;
    want_drained_ = false;
    body_ = Body::kOpen;
    on_drained_ = std::move(drained);
    on_gone_ = std::move(gone);
    pump();
  }

  void pump() {
    if (body_writing_ || out_.empty()) return;
    std::vector<net::const_buffer> pieces;
    // At most 16 pieces go in one gathered write; in_flight_ records how many to pop when it
    // completes.
    for (std::size_t i = 0; i < out_.size() && i < 16; ++i) pieces.emplace_back(net::buffer(out_[i]));
    in_flight_ = pieces.size();
    body_writing_ = true;
    // A client that reads nothing for request_timeout_s fails this write, which ends the body as
    // gone.
    stream_.expires_after(std::chrono::seconds(cfg_.request_timeout_s));
    net::async_write(stream_, pieces,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body_written(ec); });
  }

  void on_body_written(beast::error_code ec) {
    body_writing_ = false;
    if (body_ == Body::kOver) return;
    if (ec) {
      // The client is gone or stopped reading for the request timeout.
      body_ = Body::kOver;
      auto gone = std::move(on_gone_);
      on_drained_ = on_gone_ = nullptr;
      close();
      if (gone) gone();
      return;
    }
    // Pops exactly the pieces of the finished write; e.g. 16 pieces of 64 KiB lower queued_ by 1
    // MiB.
    for (; in_flight_ > 0; --in_flight_) {
      queued_ -= out_.front().size();
      out_.pop_front();
    }
    // Only a maker that was told to wait is woken, and only while the body is still open.
    if (want_drained_ && queued_ <= kLowWater && body_ == Body::kOpen) {
      want_drained_ = false;
      // A copy: the maker may end the body from inside, which lets go of
      // the callback (and what it holds).
      if (auto drained = on_drained_) drained();
    }
    if (!out_.empty()) return pump();
    // Ended and fully written: body_done reads the next request or closes.
    if (body_ == Body::kEnded) body_done();
  }

  void body_done() {
    body_ = Body::kNone;
    // keep_alive set false (HTTP/1.0 without keep-alive, or a refusal) ends the connection here.
    if (!res_.keep_alive()) return close();
    read();
  }

  void answer() {
    // Guards against answering twice, e.g. a Finish called after the exception path already
    // answered.
    if (answered_) return;
    answered_ = true;
    if (cors_) add_cors(res_);
    write(!res_.keep_alive());
  }

  // The response and request are members, reused from one request to the
  // next. The head is written out here rather than by Beast's serializer,
  // which costs more than the rest of a small read's handling.
  void write(bool close_after) {
    // prepare_payload sets Content-Length from the body before the head is built from the fields.
    res_.prepare_payload();
    head_.clear();
    append_head(head_, res_);
    // Head and body go out in one gathered write without copying the body.
    std::array<net::const_buffer, 2> out{net::buffer(head_), net::buffer(res_.body())};
    stream_.expires_after(std::chrono::seconds(cfg_.request_timeout_s));
    net::async_write(stream_, out, [self = shared_from_this(), close_after](beast::error_code ec, std::size_t) {
      if (ec || close_after) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    // Only the send side is shut, so drain() can still read; the socket itself closes when the
    // session goes.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (draining_) drain();
  }

  // After refusing a request mid-body, read and drop what the client is still
  // sending (bounded in bytes and time): closing with unread data would reset
  // the connection before the client has read the refusal.
  void drain() {
    // Reading stops after 16 bodies' worth plus 1 MiB; e.g. with a 1 MiB limit, after about 17
    // MiB. Each read waits at most 5 s, and any error or end of input stops it.
    if (drained_ > 16 * cfg_.max_body_bytes + (1 << 20)) return;
    stream_.expires_after(std::chrono::seconds(5));
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (!ec) self->drain();
    });
  }

  beast::tcp_stream stream_;
  net::io_context& context_;
  beast::flat_buffer buffer_;
  Request req_;
  Response res_;
  std::string head_;
  bool answered_ = false;
  bool cors_ = true;  // this request may be read by pages of other origins
  std::optional<http::request_parser<http::string_body>> parser_;
  const Config& cfg_;
  Handler handler_;
  // Held while the connection is open; a realtime upgrade takes it along.
  connections::Admission::Slot slot_;
  // The connection's own peer; peer_ is the client each request comes from.
  net::ip::address socket_peer_;
  Peer peer_;
  bool draining_ = false;
  std::size_t drained_ = 0;
  std::array<char, 16384> scratch_{};
  // A streamed body: its pieces queued or being written (the first one is
  // the status and headers), the piece being filled and the maker's waiting.
  enum class Body : unsigned char { kNone, kOpen, kEnded, kOver };
  Body body_ = Body::kNone;
  std::deque<std::string> out_;
  std::string piece_;
  std::size_t queued_ = 0, body_bytes_ = 0, announced_ = 0, in_flight_ = 0;
  bool body_writing_ = false, want_drained_ = false;
  std::function<void()> on_drained_, on_gone_;
};

class SessionOutflow final : public Outflow {
 public:
  explicit SessionOutflow(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // Aborting is a no-op after end(), so only an outflow dropped before end() cuts the connection.
  ~SessionOutflow() override { abort(); }
  bool write(std::string_view bytes) override { return session_->body_write(bytes); }
  void end() override { session_->body_end(); }
  void abort() override { session_->body_abort(); }

 private:
  std::shared_ptr<Session> session_;
};

std::unique_ptr<Outflow> Session::stream_of(std::shared_ptr<void> owner, std::function<void()> drained,
                                            std::function<void()> gone) {
  // owner is the session pointer the Finish was built with in on_read.
  auto session = std::static_pointer_cast<Session>(std::move(owner));
  session->begin_body(std::move(drained), std::move(gone));
  return std::make_unique<SessionOutflow>(std::move(session));
}

}  // namespace

// Sets status, type and body only; keep-alive and CORS are left to the caller.
void json_response(Response& res, unsigned status, const nlohmann::json& body) {
  res.result(status);
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = body.dump();
}

void json_response(Response& res, const ApiError& e) { json_response(res, e.status, e.body()); }

void append_head(std::string& out, const Response& res) {
  // The version digits come from version/10 and %10, so 11 gives "HTTP/1.1"; the code is written
  // as three digits, e.g. 503.
  unsigned version = res.version(), code = res.result_int();
  const char line[] = {'H',
                       'T',
                       'T',
                       'P',
                       '/',
                       char('0' + version / 10),
                       '.',
                       char('0' + version % 10),
                       ' ',
                       char('0' + code / 100),
                       char('0' + code / 10 % 10),
                       char('0' + code % 10),
                       ' '};
  out.append(line, sizeof line);
  // The standard reason phrase Beast keeps for the status.
  auto reason = res.reason();
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& field : res) {
    auto name = field.name_string();
    auto value = field.value();
    out.append(name.data(), name.size());
    out += ": ";
    out.append(value.data(), value.size());
    out += "\r\n";
  }
  out += "\r\n";
}

std::string_view header(const Request& req, std::string_view name) {
  // Beast compares field names case-insensitively; a missing header returns an empty view, the
  // same as an empty value.
  auto it = req.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req.end()) return {};
  return {it->value().data(), it->value().size()};
}

struct Server::Impl {
  // The listener enforces the total and per-address caps; addresses in trusted_proxies are what
  // the predicate reports to it.
  Impl(const Config& c, net::io_context& io, std::vector<net::io_context*> w, Handler h)
      : cfg(c),
        listener(
            connections::Listener::create(io, "gateway", {c.max_connections, c.max_connections_per_address},
                                          [&c](const net::ip::address& a) { return c.trusted_proxies.contains(a); })),
        workers(std::move(w)),
        handler(std::move(h)) {}

  void start_session(tcp::socket s, net::io_context& context, const net::ip::address& peer,
                     connections::Admission::Verdict verdict, connections::Admission::Slot slot) {
    beast::error_code ec;
    // Disabling Nagle keeps small answers from being delayed; a failure to set it is ignored.
    s.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(std::move(s), peer, context, cfg, handler, std::move(slot));
    // A refused connection never runs its read loop: it gets the 503 with the caps in its text and
    // closes.
    if (verdict == connections::Admission::Verdict::refuse)
      return session->refuse(listener->admission().total(), listener->admission().per_address());
    session->run();
  }

  const Config& cfg;
  std::shared_ptr<connections::Listener> listener;
  std::vector<net::io_context*> workers;
  std::size_t next = 0;
  Handler handler;
};

Server::Server(const Config& cfg, net::io_context& acceptor_ioc, std::vector<net::io_context*> workers, Handler handler)
    : impl_(std::make_shared<Impl>(cfg, acceptor_ioc, std::move(workers), std::move(handler))) {}

void Server::start() {
  beast::error_code ec;
  auto address = net::ip::make_address(impl_->cfg.host, ec);
  if (ec) throw std::runtime_error("cannot listen on \"" + impl_->cfg.host + "\": not an IP address");
  impl_->listener->listen(tcp::endpoint(address, impl_->cfg.port));
  Impl* impl = impl_.get();
  // Workers are taken in turn: with three, connections go to 0, 1, 2, 0, and so on.
  impl_->listener->start([impl]() -> net::io_context& { return *impl->workers[impl->next++ % impl->workers.size()]; },
                         [impl](tcp::socket s, net::io_context& context, const net::ip::address& peer,
                                connections::Admission::Verdict verdict, connections::Admission::Slot slot) {
                           impl->start_session(std::move(s), context, peer, verdict, std::move(slot));
                         });
}

void Server::stop() { impl_->listener->stop(); }

}  // namespace quillet::gateway
