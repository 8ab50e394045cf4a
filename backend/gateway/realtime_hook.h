// The seam between the HTTP server and the realtime library (quillet_realtime).
//
// The HTTP server owns the listening socket. When a request for
// `/realtime/v1/websocket` arrives with `Upgrade: websocket`, the server stops
// reading from that connection and hands the stream and the parsed upgrade
// request to realtime_accept(), which then owns the connection: it performs
// the WebSocket handshake (websocket::stream::async_accept(req)) and speaks
// the channel protocol. The call happens on an I/O thread of the server's
// io_context and must not block; the stream's executor is that io_context.
// `place` is the connection's place under the server's connection caps: the
// connection keeps it, refused or not, until it closes.
//
// CMake: `realtime/` defines the static library target `quillet_realtime`,
// which links `quillet_gateway_core` (config, JWT, database helpers)
// publicly; the gateway links it.
//
// Life cycle, all called from main():
//   realtime_start(cfg, ioc)  once, after the database is reachable and before
//                             the server accepts connections;
//   realtime_accept(...)      per upgrade request;
//   realtime_session_ended()  whenever a session ends;
//   realtime_stop()           once at shutdown, before the io_context stops.
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "config.h"
#include "ended_sessions.h"

namespace quillet::gateway {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Joins with a token of a session in `ended` are refused.
void realtime_start(const Config& cfg, boost::asio::io_context& ioc, const EndedSessions& ended);
void realtime_accept(boost::beast::tcp_stream stream, UpgradeRequest request, std::shared_ptr<void> place);
void realtime_stop();
// A session ended: its channels are closed. Any thread.
void realtime_session_ended(const std::string& session_id);

}  // namespace quillet::gateway
