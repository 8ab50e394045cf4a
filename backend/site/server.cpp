#include "server.h"

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "route.h"

namespace quillet::site {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

// How long a connection may sit without a whole request coming in.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
// How long an answer may make no progress; a slow download goes on as long
// as the client keeps reading.
constexpr auto kProgressTimeout = std::chrono::seconds(30);
// Requests carry no body; anything longer than a generous header set is not ours.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr std::size_t kMaxDrained = 1024 * 1024;

// Whether `rel` names a regular file inside `root`, also after following
// symbolic links (a link out of the folder is not served).
bool is_file_below(const fs::path& root, const std::string& rel) {
  if (root.empty()) return false;
  std::error_code ec;
  const fs::path p = fs::canonical(root / rel, ec);
  if (ec || !fs::is_regular_file(p, ec) || ec) return false;
  const std::string r = root.string(), s = p.string();
  return s.size() > r.size() && s.compare(0, r.size(), r) == 0 && s[r.size()] == '/';
}

std::string_view reason_text(int status) {
  switch (status) {
    case 400:
      return "Bad request\n";
    case 404:
      return "Not found\n";
    case 405:
      return "Method not allowed\n";
    case 413:
      return "Requests to this server carry no body\n";
    case 431:
      return "The request headers are too large\n";
    case 503:
      return "Too many connections; try again shortly\n";
    default:
      return "Server error\n";
  }
}

struct Shared {
  fs::path root;
  fs::path downloads;
  std::string policy;  // Content-Security-Policy
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Shared> shared, connections::Admission::Slot slot)
      : stream_(std::move(socket)), shared_(std::move(shared)), slot_(std::move(slot)) {}

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  // Over a connection cap: a short 503, then close.
  void refuse() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->draining_ = true;
      self->send_text(503, 11, false, false);
    });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kMaxRequestBytes);
    parser_->body_limit(0);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
      return close();
    if (ec) {
      // Bad framing: answer once and close, since the stream position can no
      // longer be trusted.
      const int status = ec == http::error::body_limit ? 413 : ec == http::error::header_limit ? 431 : 400;
      draining_ = true;
      return send_text(status, 11, false, false);
    }
    const auto& req = parser_->get();
    const bool head = req.method() == http::verb::head;
    const Route r = route(std::string_view(req.method_string().data(), req.method_string().size()),
                          std::string_view(req.target().data(), req.target().size()),
                          [this](Folder f, const std::string& rel) { return is_file_below(folder(f), rel); });
    if (r.status != 200) return send_text(r.status, req.version(), req.keep_alive(), head);

    beast::error_code open_ec;
    http::file_body::value_type file;
    file.open((folder(r.folder) / r.file).c_str(), beast::file_mode::scan, open_ec);
    if (open_ec) return send_text(404, req.version(), req.keep_alive(), head);  // removed since the check

    auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, req.version());
    headers(*res);
    res->keep_alive(req.keep_alive());
    res->set(http::field::content_type, r.content_type);
    res->set(http::field::cache_control, r.cache_control);
    if (r.any_origin) res->set(http::field::access_control_allow_origin, "*");
    res->body() = std::move(file);
    res->prepare_payload();
    auto sr = std::make_shared<http::response_serializer<http::file_body>>(*res);
    // HEAD: the length of what GET would send, and no body.
    if (head) sr->split(true);
    write_some(res, sr, head);
  }

  template <class Body>
  void headers(http::response<Body>& res) const {
    res.set(http::field::server, "quillet-site");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", shared_->policy);
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "strict-origin-when-cross-origin");
  }

  // Writes the answer a piece at a time, the deadline renewed with each
  // piece, so that only a client that stops reading is cut off.
  template <class Body>
  void write_some(std::shared_ptr<http::response<Body>> res, std::shared_ptr<http::response_serializer<Body>> sr,
                  bool head) {
    stream_.expires_after(kProgressTimeout);
    auto next = [self = shared_from_this(), res, sr, head](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!(head ? sr->is_header_done() : sr->is_done())) return self->write_some(res, sr, head);
      if (!res->keep_alive()) return self->close();
      self->read();
    };
    http::async_write_some(stream_, *sr, std::move(next));
  }

  void send_text(int status, unsigned version, bool keep_alive, bool head) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version);
    headers(*res);
    res->keep_alive(keep_alive);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set(http::field::cache_control, "no-store");
    if (status == 405) res->set(http::field::allow, "GET, HEAD");
    if (status == 503) res->set(http::field::retry_after, "1");
    res->body() = std::string(reason_text(status));
    res->prepare_payload();
    if (head) res->body().clear();
    auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
    if (head) sr->split(true);
    write_some(res, sr, head);
  }

  const fs::path& folder(Folder f) const { return f == Folder::kDownloads ? shared_->downloads : shared_->root; }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (draining_) return drain();
    stream_.socket().close(ignored);
  }

  // After refusing a request whose rest is still coming, read and drop it
  // (bounded in bytes and time): closing with unread data would reset the
  // connection before the client has read the refusal.
  void drain() {
    if (drained_ > kMaxDrained) return;
    stream_.expires_after(std::chrono::seconds(5));
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (!ec) self->drain();
    });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const Shared> shared_;
  connections::Admission::Slot slot_;  // held while the connection is open
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  bool draining_ = false;
  std::size_t drained_ = 0;
  std::array<char, 16384> scratch_{};
};

}  // namespace

struct Server::State {
  std::shared_ptr<const Shared> shared;
  std::shared_ptr<connections::Listener> listener;
};

Server::Server(asio::io_context& io, const tcp::endpoint& at, const fs::path& root, const Options& options) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  if (ec || !fs::is_regular_file(canonical / "index.html"))
    throw std::runtime_error("no index.html in " + root.string() + " (build the front end with npm run build)");
  auto shared = std::make_shared<Shared>();
  shared->root = std::move(canonical);
  // The downloads folder may appear later (a release published while running).
  if (!options.downloads.empty()) shared->downloads = fs::weakly_canonical(fs::absolute(options.downloads), ec);
  shared->policy = content_security_policy(options.backend_url);
  state_ = std::make_shared<State>();
  state_->shared = std::move(shared);
  state_->listener = connections::Listener::create(io, "quillet-site", options.limits);
  state_->listener->listen(at);
  // One connection at a time per strand; the site's work is small and all of
  // it runs on the server's context.
  state_->listener->start(
      [&io]() -> asio::io_context& { return io; },
      [shared = state_->shared](tcp::socket s, asio::io_context&, const asio::ip::address&,
                                connections::Admission::Verdict verdict, connections::Admission::Slot slot) {
        auto session = std::make_shared<Session>(std::move(s), shared, std::move(slot));
        if (verdict == connections::Admission::Verdict::refuse) return session->refuse();
        session->start();
      });
}

Server::~Server() { stop(); }

tcp::endpoint Server::endpoint() const { return state_->listener->endpoint(); }

void Server::stop() {
  // The listener belongs to the server's context; stop it there.
  asio::post(state_->listener->executor(), [l = state_->listener] { l->stop(); });
}

}  // namespace quillet::site
