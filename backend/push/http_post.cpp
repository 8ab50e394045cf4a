/*
 * Posts one request on its own io_context. make_request builds the HTTP/1.1 message, and post_once
 * connects under the connect deadline, with a TLS handshake when the target uses TLS. exchange
 * then writes the request and reads only the answer's headers under the answer deadline. Every
 * path ends in the shared finish callback, which records either an error or the status, and
 * run_for bounds the whole exchange.
 */
#include "http_post.h"

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace quillet::push {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// This is the most header bytes the parser accepts before it fails; the body is never read.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

http::request<http::string_body> make_request(const PushTarget& target, const PostRequest& r) {
  http::request<http::string_body> req{http::verb::post, target.path, 11};
  bool default_port = (target.tls && target.port == "443") || (!target.tls && target.port == "80");
  // An IPv6 literal is bracketed, so host ::1 with port 8443 gives [::1]:8443; the port is left
  // out when it is the default for the scheme.
  std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  req.set(http::field::host, default_port ? host : host + ":" + target.port);
  req.set(http::field::connection, "close");
  // Caller headers are set after Host and Connection, and set replaces, so a caller header with
  // the same name wins.
  for (const auto& [name, value] : r.headers) req.set(name, value);
  req.body() = r.body;
  req.prepare_payload();
  return req;
}

// The request, then the answer's status line and headers, within `answer`
// on `lowest`; `finish` gets the error or the status.
template <class Stream, class Finish>
void exchange(Stream& stream, beast::tcp_stream& lowest, std::chrono::milliseconds answer,
              http::request<http::string_body>& req, beast::flat_buffer& buffer,
              http::response_parser<http::empty_body>& parser, Finish finish) {
  // One expiry covers both the write and the header read.
  lowest.expires_after(answer);
  http::async_write(stream, req, [&stream, &buffer, &parser, finish](beast::error_code ec, std::size_t) {
    if (ec) return finish(ec, 0);
    http::async_read_header(stream, buffer, parser, [&parser, finish](beast::error_code ec, std::size_t) {
      finish(ec, ec ? 0 : int(parser.get().result_int()));
    });
  });
}

}  // namespace

PostResult post_once(const PushTarget& target, const asio::ip::tcp::endpoint& address, const PostRequest& request,
                     Deadlines deadlines) {
  // Declared before the streams, so that they go first and no handler
  // outlives what it refers to.
  asio::io_context ioc;
  PostResult result;
  bool done = false;
  auto finish = [&result, &done](beast::error_code ec, int status) {
    done = true;
    if (ec)
      result.error = ec == beast::error::timeout ? "timed out" : ec.message();
    else
      result.status = status;
  };
  auto req = make_request(target, request);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);

  asio::ssl::context tls(asio::ssl::context::tls_client);
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  if (target.tls) {
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(target.host));
    secure.emplace(ioc, tls);
    // Sets the server name for SNI; when this fails, no connection is tried.
    if (!SSL_set_tlsext_host_name(secure->native_handle(), target.host.c_str())) {
      result.error = "cannot name the host for TLS";
      return result;
    }
    auto& lowest = beast::get_lowest_layer(*secure);
    // This expiry spans both the connect and the handshake; exchange replaces it with the answer
    // deadline.
    lowest.expires_after(deadlines.connect);
    lowest.async_connect(address, [&](beast::error_code ec) {
      if (ec) return finish(ec, 0);
      secure->async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) {
        if (ec) return finish(ec, 0);
        exchange(*secure, lowest, deadlines.answer, req, buffer, parser, finish);
      });
    });
  } else {
    plain.emplace(ioc);
    plain->expires_after(deadlines.connect);
    plain->async_connect(address, [&](beast::error_code ec) {
      if (ec) return finish(ec, 0);
      exchange(*plain, *plain, deadlines.answer, req, buffer, parser, finish);
    });
  }
  // The stream's own expiry covers each step; this bounds the whole.
  ioc.run_for(deadlines.connect + deadlines.answer + std::chrono::milliseconds(100));
  if (!done) result.error = "timed out";
  return result;
}

}  // namespace quillet::push
