#include "http_post.h"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace quillet::push {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;

http::request<http::string_body> make_request(const PushTarget& target, const PostRequest& r) {
  http::request<http::string_body> req{http::verb::post, target.path, 11};
  bool default_port = (target.tls && target.port == "443") || (!target.tls && target.port == "80");
  std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  req.set(http::field::host, default_port ? host : host + ":" + target.port);
  req.set(http::field::connection, "close");
  for (const auto& [name, value] : r.headers) req.set(name, value);
  req.body() = r.body;
  req.prepare_payload();
  return req;
}

template <class Stream>
asio::awaitable<int> exchange(Stream& stream, http::request<http::string_body> req) {
  beast::flat_buffer buffer;
  co_await http::async_write(stream, req, asio::use_awaitable);
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
  co_return int(parser.get().result_int());
}

asio::awaitable<int> run_plain(const PushTarget& target, asio::ip::tcp::endpoint address, const PostRequest& request,
                               std::chrono::milliseconds deadline) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(deadline);
  co_await stream.async_connect(address, asio::use_awaitable);
  co_return co_await exchange(stream, make_request(target, request));
}

asio::awaitable<int> run_tls(const PushTarget& target, asio::ip::tcp::endpoint address, const PostRequest& request,
                             std::chrono::milliseconds deadline) {
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
  tls.set_verify_callback(asio::ssl::host_name_verification(target.host));
  beast::ssl_stream<beast::tcp_stream> stream(co_await asio::this_coro::executor, tls);
  if (!SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str()))
    throw std::runtime_error("cannot name the host for TLS");
  beast::get_lowest_layer(stream).expires_after(deadline);
  co_await beast::get_lowest_layer(stream).async_connect(address, asio::use_awaitable);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_return co_await exchange(stream, make_request(target, request));
}

}  // namespace

PostResult post_once(const PushTarget& target, const asio::ip::tcp::endpoint& address, const PostRequest& request,
                     std::chrono::milliseconds deadline) {
  asio::io_context ioc;
  PostResult result;
  bool done = false;
  auto finish = [&](std::exception_ptr e, int status) {
    done = true;
    if (!e) {
      result.status = status;
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
      result.error = err.code() == beast::error::timeout ? "timed out" : err.code().message();
    } catch (const std::exception& err) {
      result.error = err.what();
    }
  };
  if (target.tls)
    asio::co_spawn(ioc, run_tls(target, address, request, deadline), finish);
  else
    asio::co_spawn(ioc, run_plain(target, address, request, deadline), finish);
  // The stream's own expiry covers each step; this bounds the whole.
  ioc.run_for(deadline + std::chrono::milliseconds(100));
  if (!done) result.error = "timed out";
  return result;
}

}  // namespace quillet::push
