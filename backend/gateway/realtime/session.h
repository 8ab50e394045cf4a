// One realtime WebSocket connection speaking Phoenix channels.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "hub.h"
#include "liveness.h"
#include "phoenix.h"

namespace quillet::gateway {
struct Config;
class EndedSessions;
}  // namespace quillet::gateway

namespace quillet::realtime {

// Shared by all sessions of one gateway process.
struct Runtime {
  const gateway::Config* cfg = nullptr;
  const gateway::EndedSessions* ended = nullptr;  // null: none are checked
  std::shared_ptr<Hub> hub;
  std::int64_t (*next_binding_id)() = nullptr;
};

// Limits of one connection: joined channels, and bytes waiting to be sent to
// a client that does not read (it is dropped; it resyncs on reconnect).
inline constexpr std::size_t kMaxChannels = 100;
inline constexpr std::size_t kMaxQueuedBytes = 4 << 20;

class Session : public Sink, public std::enable_shared_from_this<Session> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  // `place` is the connection's place under the gateway's connection caps,
  // given back when the session ends.
  Session(std::shared_ptr<Runtime> rt, boost::asio::ip::tcp::socket socket, Serializer vsn,
          std::shared_ptr<void> place);
  ~Session() override;

  void start(Request req);

  void deliver(const std::string& topic, const std::string& join_ref, std::string payload) override;
  void expired(const std::string& topic, const std::string& join_ref) override;
  void interrupted(const std::string& topic, const std::string& join_ref) override;
  void session_ended(const std::string& topic, const std::string& join_ref) override;

 private:
  struct Channel {
    std::string join_ref;
    Hub::Handle handle = 0;
    std::shared_ptr<const Subscription> sub;
    // The join, kept unanswered until the change feed is live.
    std::optional<Message> waiting;
  };

  void read();
  void on_message(std::string_view text);
  void on_join(const Message& m);
  void on_access_token(const Message& m, Channel& ch);
  void finish_join(const std::string& topic, const std::string& join_ref);
  void end_channel(const std::string& topic, const std::string& join_ref, const char* event, const std::string& reason);
  void leave(const std::string& topic);
  void send(const Message& m);
  void send_frame(std::string frame);
  void write_next();
  void channels_changed();
  void watch();
  void on_watch();
  void close_for(const std::string& reason);
  void shut();

  std::shared_ptr<Runtime> rt_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer in_;
  Serializer vsn_;
  std::deque<std::string> out_;
  std::size_t out_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  bool closing_ = false;  // a close frame is queued or sent
  boost::beast::websocket::close_reason close_reason_;
  std::map<std::string, Channel> channels_;
  Liveness liveness_;
  boost::asio::steady_timer watch_;
  std::shared_ptr<void> place_;
};

}  // namespace quillet::realtime
