#include "server.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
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

constexpr auto kIdleTimeout = std::chrono::seconds(30);
// Requests carry no body; anything longer than a generous header set is not ours.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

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

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(buf).str();
  return true;
}

std::string_view reason_text(int status) {
  switch (status) {
    case 400:
      return "Bad request\n";
    case 404:
      return "Not found\n";
    case 405:
      return "Method not allowed\n";
    default:
      return "Server error\n";
  }
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, fs::path root, fs::path downloads)
      : stream_(std::move(socket)), root_(std::move(root)), downloads_(std::move(downloads)) {}

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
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
    if (ec) return close();
    const auto& req = parser_->get();
    const bool head = req.method() == http::verb::head;
    const Route r = route(std::string_view(req.method_string().data(), req.method_string().size()),
                          std::string_view(req.target().data(), req.target().size()),
                          [this](Folder f, const std::string& rel) { return is_file_below(folder(f), rel); });
    std::string body;
    int status = r.status;
    if (status == 200 && !read_file(folder(r.folder) / r.file, body)) status = 404;  // removed since the check

    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), req.version());
    res->set(http::field::server, "quillet-site");
    res->set("X-Content-Type-Options", "nosniff");
    res->keep_alive(req.keep_alive());
    if (status == 200) {
      res->set(http::field::content_type, r.content_type);
      res->set(http::field::cache_control, r.cache_control);
      if (r.any_origin) res->set(http::field::access_control_allow_origin, "*");
      res->body() = std::move(body);
    } else {
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->set(http::field::cache_control, "no-store");
      if (status == 405) res->set(http::field::allow, "GET, HEAD");
      res->body() = std::string(reason_text(status));
    }
    res->prepare_payload();
    // HEAD: the length of what GET would send, and no body.
    if (head) res->body().clear();
    write(res, head);
  }

  void write(const std::shared_ptr<http::response<http::string_body>>& res, bool head) {
    auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
    if (head) sr->split(true);
    auto done = [self = shared_from_this(), res, sr](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) return self->close();
      self->read();
    };
    if (head)
      http::async_write_header(stream_, *sr, std::move(done));
    else
      http::async_write(stream_, *sr, std::move(done));
  }

  const fs::path& folder(Folder f) const { return f == Folder::kDownloads ? downloads_ : root_; }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  fs::path root_;
  fs::path downloads_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
};

}  // namespace

struct Server::State : std::enable_shared_from_this<State> {
  State(asio::io_context& c, fs::path r, fs::path d)
      : io(c), acceptor(asio::make_strand(c)), root(std::move(r)), downloads(std::move(d)) {}

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      if (!ec) std::make_shared<Session>(std::move(s), self->root, self->downloads)->start();
      self->accept();
    });
  }

  asio::io_context& io;
  tcp::acceptor acceptor;
  fs::path root;
  fs::path downloads;
};

Server::Server(asio::io_context& io, const tcp::endpoint& at, const fs::path& root, const fs::path& downloads) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  if (ec || !fs::is_regular_file(canonical / "index.html"))
    throw std::runtime_error("no index.html in " + root.string() + " (build the front end with npm run build)");
  // The downloads folder may appear later (a release published while running).
  fs::path dl = downloads.empty() ? fs::path() : fs::weakly_canonical(fs::absolute(downloads), ec);
  state_ = std::make_shared<State>(io, std::move(canonical), std::move(dl));
  auto& a = state_->acceptor;
  a.open(at.protocol());
  a.set_option(asio::socket_base::reuse_address(true));
  beast::error_code bec;
  a.bind(at, bec);
  if (bec)
    throw std::runtime_error("cannot listen on " + at.address().to_string() + ":" + std::to_string(at.port()) + ": " +
                             bec.message());
  a.listen(asio::socket_base::max_listen_connections);
  state_->accept();
}

Server::~Server() { stop(); }

tcp::endpoint Server::endpoint() const { return state_->acceptor.local_endpoint(); }

void Server::stop() {
  asio::post(state_->acceptor.get_executor(), [s = state_] {
    beast::error_code ignored;
    s->acceptor.close(ignored);
  });
}

}  // namespace quillet::site
