// The gateway's realtime entry points (see realtime_hook.h).
#include <atomic>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http.hpp>

#include "config.h"
#include "jwt.h"
#include "pg_listener.h"
#include "pg_visibility.h"
#include "query.h"
#include "realtime_hook.h"
#include "session.h"

namespace quillet::gateway {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using realtime::Runtime;

namespace {

// Connections the visibility checks spread over.
constexpr std::size_t kCheckConnections = 8;

std::shared_ptr<Runtime> g_runtime;
std::unique_ptr<realtime::PgListener> g_listener;

std::atomic<std::int64_t> g_binding_id{1};
std::int64_t next_binding_id() { return g_binding_id.fetch_add(1); }

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (url_decode(pair.substr(0, eq)) == name) {
      if (eq == std::string_view::npos) return std::string();
      // A broken escape stays as sent, so it matches no key or version.
      std::string_view raw = pair.substr(eq + 1);
      return url_decode(raw).value_or(std::string(raw));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

// Answers a refused upgrade with a JSON error and closes the connection,
// which holds its place under the connection caps until then.
void refuse(beast::tcp_stream stream, std::shared_ptr<void> place, http::status status, std::string message) {
  struct State {
    beast::tcp_stream stream;
    std::shared_ptr<void> place;
    http::response<http::string_body> res;
  };
  auto st = std::make_shared<State>(State{std::move(stream), std::move(place), {}});
  st->res.result(status);
  st->res.version(11);
  st->res.set(http::field::content_type, "application/json");
  st->res.set(http::field::access_control_allow_origin, "*");
  st->res.keep_alive(false);
  st->res.body() = nlohmann::json({{"message", message}}).dump();
  st->res.prepare_payload();
  st->stream.expires_after(std::chrono::seconds(10));
  http::async_write(st->stream, st->res, [st](beast::error_code, std::size_t) {
    beast::error_code ec;
    st->stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  });
}

}  // namespace

void realtime_start(const Config& cfg, net::io_context&, const EndedSessions& ended) {
  auto rt = std::make_shared<Runtime>();
  rt->cfg = &cfg;
  rt->ended = &ended;
  rt->next_binding_id = &next_binding_id;
  // Binding ids only need to be unique and non-zero; starting from the clock
  // keeps ids of a restarted gateway apart from those a client still holds.
  g_binding_id = (unix_now() % 1000000) * 1000 + 1;
  auto visibility = std::make_shared<realtime::PgVisibility>(cfg.db_rest, kCheckConnections);
  rt->hub = std::make_shared<realtime::Hub>(visibility, &unix_now);
  rt->hub->start();
  auto hub = rt->hub;
  g_listener = std::make_unique<realtime::PgListener>(
      cfg.db_rest, realtime::kNotifyChannel,
      [hub](std::string_view p) {
        realtime::ParseResult r = realtime::parse_change(p);
        if (r.change)
          hub->publish(std::move(*r.change));
        else
          std::fprintf(stderr, "realtime: ignored a malformed change notification (%s)\n", r.error.c_str());
      },
      [hub](bool listening) {
        if (listening)
          hub->feed_up();
        else
          hub->feed_down();
      });
  g_listener->start();
  g_runtime = std::move(rt);
}

void realtime_accept(beast::tcp_stream stream, UpgradeRequest request, std::shared_ptr<void> place) {
  std::string_view target(request.target().data(), request.target().size());
  if (!g_runtime)
    return refuse(std::move(stream), std::move(place), http::status::service_unavailable, "Realtime is not running");
  auto apikey = query_param(target, "apikey");
  if (!apikey || *apikey != g_runtime->cfg->publishable_key)
    return refuse(std::move(stream), std::move(place), http::status::unauthorized, "Invalid API key");
  auto vsn = realtime::serializer_for(query_param(target, "vsn").value_or(""));
  if (!vsn)
    return refuse(std::move(stream), std::move(place), http::status::bad_request,
                  "Unsupported vsn: use 1.0.0 or 2.0.0");

  // The session gets a socket of its own on a strand, so its handlers never
  // run concurrently whatever the number of I/O threads.
  auto& sock = stream.socket();
  beast::error_code ec;
  auto protocol = sock.local_endpoint(ec).protocol();
  if (ec) return;
  auto strand = net::make_strand(sock.get_executor());
  auto fd = sock.release(ec);
  if (ec) return;
  net::ip::tcp::socket mine(strand);
  mine.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  auto session = std::make_shared<realtime::Session>(g_runtime, std::move(mine), *vsn, std::move(place));
  net::dispatch(strand, [session, req = std::move(request)]() mutable { session->start(std::move(req)); });
}

void realtime_session_ended(const std::string& session_id) {
  if (g_runtime) g_runtime->hub->end_session(session_id);
}

void realtime_stop() {
  if (g_listener) g_listener->stop();
  g_listener.reset();
  if (g_runtime) g_runtime->hub->stop();
  g_runtime.reset();
}

}  // namespace quillet::gateway
