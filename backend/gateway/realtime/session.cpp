#include "session.h"

#include "ended_sessions.h"

#include <boost/asio/post.hpp>

#include "config.h"
#include "jwt.h"

namespace quillet::realtime {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using nlohmann::json;

namespace {

Liveness::Limits limits_of(const gateway::Config& cfg) {
  return {std::chrono::seconds(cfg.realtime_idle_s), std::chrono::seconds(cfg.realtime_silence_s)};
}

}  // namespace

Session::Session(std::shared_ptr<Runtime> rt, net::ip::tcp::socket socket, Serializer vsn, std::shared_ptr<void> place)
    : rt_(std::move(rt)),
      ws_(std::move(socket)),
      vsn_(vsn),
      liveness_(limits_of(*rt_->cfg), Liveness::Clock::now()),
      watch_(ws_.get_executor()),
      place_(std::move(place)) {}

Session::~Session() {
  for (auto& [topic, ch] : channels_) rt_->hub->unsubscribe(ch.handle);
}

void Session::start(Request req) {
  // Pings find links that are gone within a minute; a client that answers
  // them but says nothing itself is the watch's business.
  websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::server);
  t.idle_timeout = std::chrono::seconds(60);
  t.keep_alive_pings = true;
  ws_.set_option(t);
  ws_.read_message_max(kMaxFrameBytes);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(beast::http::field::server, "quillet-realtime"); }));
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->shut();
    self->liveness_ = Liveness(limits_of(*self->rt_->cfg), Liveness::Clock::now());
    self->watch();
    self->read();
  });
}

void Session::read() {
  ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    // While closing, the read ends with the client's close frame; the close
    // itself finishes the session.
    if (ec) return self->closing_ ? void() : self->shut();
    self->liveness_.heard(Liveness::Clock::now());
    if (self->ws_.got_text()) {
      auto data = self->in_.cdata();
      self->on_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    // Binary frames carry broadcast payloads, which this service does not
    // offer; they are dropped.
    self->in_.consume(self->in_.size());
    if (!self->closed_ && !self->closing_) self->read();
  });
}

void Session::on_message(std::string_view text) {
  DecodeResult d = decode(text, vsn_);
  if (!d.message) return;  // nothing to answer: the frame names no ref we could trust
  const Message& m = *d.message;
  if (m.topic == "phoenix") {
    if (m.event == "heartbeat") send(reply(m, "ok", json::object()));
    return;
  }
  if (m.event == "phx_join") return on_join(m);
  auto it = channels_.find(m.topic);
  // Messages of an older join of this topic, or of none, are refused the
  // way Phoenix does it.
  if (it == channels_.end() || (m.join_ref && *m.join_ref != it->second.join_ref)) {
    if (m.ref) send(reply(m, "error", {{"reason", "unmatched topic"}}));
    return;
  }
  if (m.event == "phx_leave") {
    leave(m.topic);
    send(reply(m, "ok", json::object()));
    return;
  }
  if (m.event == "access_token") return on_access_token(m, it->second);
  if (m.ref) send(reply(m, "error", {{"reason", "event \"" + m.event + "\" is not supported on this channel"}}));
}

namespace {

// The viewer for a token, or the refusal text.
std::optional<Viewer> viewer_for(const json& payload, const Runtime& rt, std::string& why) {
  const gateway::Config& cfg = *rt.cfg;
  std::string token;
  auto it = payload.find("access_token");
  if (it != payload.end() && !it->is_null()) {
    if (!it->is_string()) {
      why = "Invalid JWT: access_token must be text";
      return std::nullopt;
    }
    token = it->get<std::string>();
  }
  gateway::IdentityResult r = gateway::resolve_token(token, cfg, gateway::unix_now());
  if (!r.identity) {
    why = r.message == "JWT expired" ? "Token has expired" : "Invalid JWT: " + r.message;
    return std::nullopt;
  }
  if (!r.identity->anonymous() && rt.ended && rt.ended->ended(r.identity->session_id)) {
    why = "Invalid JWT: the session has ended; sign in again";
    return std::nullopt;
  }
  Viewer v;
  v.role = r.identity->role;
  v.sub = r.identity->sub;
  v.session_id = r.identity->session_id;
  v.claims_json = r.identity->claims_json;
  v.exp = r.identity->anonymous() ? 0 : r.identity->exp;
  return v;
}

}  // namespace

void Session::on_join(const Message& m) {
  if (!m.ref) return;  // a join without a ref cannot be answered
  auto existing = channels_.find(m.topic);
  if (existing == channels_.end() && channels_.size() >= kMaxChannels) {
    send(reply(m, "error", {{"reason", "too many channels on one connection"}}));
    return;
  }
  // A repeated join replaces the earlier one, as in Phoenix.
  if (existing != channels_.end()) leave(m.topic);

  std::string why;
  auto viewer = viewer_for(m.payload, *rt_, why);
  if (!viewer) {
    send(reply(m, "error", {{"reason", why}}));
    return;
  }
  BindingsResult b = parse_bindings(m.payload, rt_->next_binding_id);
  if (!b.error.empty()) {
    send(reply(m, "error", {{"reason", b.error}}));
    return;
  }
  auto sub = std::make_shared<Subscription>();
  sub->sink = weak_from_this();
  sub->topic = m.topic;
  sub->join_ref = m.join_ref.value_or(*m.ref);
  sub->viewer = std::move(*viewer);
  sub->bindings = std::move(b.bindings);

  Channel ch;
  ch.join_ref = sub->join_ref;
  ch.sub = sub;
  ch.waiting = m;
  channels_[m.topic] = std::move(ch);
  channels_changed();
  // Answered only once the database's change notices reach the hub: a
  // change made between an early "ok" and the feed coming up would reach
  // no one, and the client would never know to pull it.
  rt_->hub->when_live([weak = weak_from_this(), topic = m.topic, join_ref = sub->join_ref] {
    auto self = weak.lock();
    if (!self) return;
    net::post(self->ws_.get_executor(), [self, topic, join_ref] { self->finish_join(topic, join_ref); });
  });
}

void Session::finish_join(const std::string& topic, const std::string& join_ref) {
  auto it = channels_.find(topic);
  if (closed_ || it == channels_.end() || it->second.join_ref != join_ref || !it->second.waiting) return;
  Channel& ch = it->second;
  Message m = std::move(*ch.waiting);
  ch.waiting.reset();
  ch.handle = rt_->hub->subscribe(ch.sub);

  json echoed = json::array();
  for (const auto& binding : ch.sub->bindings) echoed.push_back(binding.echo);
  bool has_changes = !ch.sub->bindings.empty();
  send(reply(m, "ok", {{"postgres_changes", std::move(echoed)}}));
  if (has_changes) {
    Message sys;
    sys.topic = m.topic;
    sys.event = "system";
    std::string name = m.topic.rfind("realtime:", 0) == 0 ? m.topic.substr(9) : m.topic;
    sys.payload = {{"message", "Subscribed to PostgreSQL"},
                   {"status", "ok"},
                   {"extension", "postgres_changes"},
                   {"channel", name}};
    send(sys);
  }
}

void Session::on_access_token(const Message& m, Channel& ch) {
  std::string why;
  auto viewer = viewer_for(m.payload, *rt_, why);
  if (!viewer) {
    // The channel stops hearing anything as the old identity. phx_error (not
    // phx_close) makes the client rejoin with whatever token it has next.
    if (m.ref) send(reply(m, "error", {{"reason", why}}));
    Message err;
    err.join_ref = ch.join_ref;
    err.ref = ch.join_ref;
    err.topic = m.topic;
    err.event = "phx_error";
    leave(m.topic);
    send(err);
    return;
  }
  auto sub = std::make_shared<Subscription>(*ch.sub);
  sub->viewer = std::move(*viewer);
  ch.sub = sub;
  rt_->hub->replace(ch.handle, std::move(sub));
  if (m.ref) send(reply(m, "ok", json::object()));
  // A channel joined with the publishable key may now be a signed-in one.
  channels_changed();
}

void Session::leave(const std::string& topic) {
  auto it = channels_.find(topic);
  if (it == channels_.end()) return;
  if (!it->second.waiting) rt_->hub->unsubscribe(it->second.handle);
  channels_.erase(it);
  channels_changed();
}

void Session::deliver(const std::string& topic, const std::string& join_ref, std::string payload) {
  net::post(ws_.get_executor(), [self = shared_from_this(), topic, join_ref, payload = std::move(payload)] {
    auto it = self->channels_.find(topic);
    if (it == self->channels_.end() || it->second.join_ref != join_ref) return;
    Message m;
    m.topic = topic;
    m.event = "postgres_changes";
    self->send_frame(encode(m, payload, self->vsn_));
  });
}

void Session::expired(const std::string& topic, const std::string& join_ref) {
  end_channel(topic, join_ref, "phx_error", "Token has expired");
}

// phx_close, unlike phx_error, tells the client not to rejoin: the channel's
// session is over, and a rejoin with its token would be refused.
void Session::session_ended(const std::string& topic, const std::string& join_ref) {
  end_channel(topic, join_ref, "phx_close", "The session has ended; sign in again");
}

void Session::interrupted(const std::string& topic, const std::string& join_ref) {
  end_channel(topic, join_ref, "phx_error", "Realtime lost the database connection; rejoin to resync");
}

// The hub has already dropped the channel's subscription. phx_error makes the
// client rejoin, phx_close lets the channel go.
void Session::end_channel(const std::string& topic, const std::string& join_ref, const char* event,
                          const std::string& reason) {
  net::post(ws_.get_executor(), [self = shared_from_this(), topic, join_ref, event, reason] {
    auto it = self->channels_.find(topic);
    if (it == self->channels_.end() || it->second.join_ref != join_ref || it->second.waiting) return;
    self->channels_.erase(it);
    self->channels_changed();
    Message m;
    m.join_ref = join_ref;
    m.ref = join_ref;
    m.topic = topic;
    m.event = event;
    m.payload = {{"reason", reason}};
    self->send(m);
  });
}

void Session::send(const Message& m) { send_frame(encode(m, vsn_)); }

void Session::send_frame(std::string frame) {
  if (closed_ || closing_) return;
  out_bytes_ += frame.size();
  out_.push_back(std::move(frame));
  if (out_bytes_ > kMaxQueuedBytes) return shut();
  if (!writing_) write_next();
}

void Session::write_next() {
  if (out_.empty() || closed_) {
    writing_ = false;
    if (closing_ && !closed_)
      ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) { self->shut(); });
    return;
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(net::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec || self->closed_) return self->shut();
    self->out_bytes_ -= self->out_.front().size();
    self->out_.pop_front();
    self->write_next();
  });
}

// A signed-in join stops the idle clock; leaving the last one starts it,
// which may bring the watch's deadline forward. Channels joined with the
// publishable key alone keep no connection open: anyone can make those.
void Session::channels_changed() {
  bool signed_in = false;
  for (const auto& [topic, ch] : channels_) signed_in = signed_in || ch.sub->viewer.role != "anon";
  liveness_.channels(signed_in, Liveness::Clock::now());
  watch();
}

void Session::watch() {
  if (closed_ || closing_) return;
  watch_.expires_at(liveness_.deadline());
  watch_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (!ec && self) self->on_watch();
  });
}

void Session::on_watch() {
  if (closed_ || closing_) return;
  switch (liveness_.check(Liveness::Clock::now())) {
    case Liveness::Verdict::keep:
      return watch();
    case Liveness::Verdict::idle:
      return close_for("no signed-in channel joined for " + std::to_string(rt_->cfg->realtime_idle_s) + " s");
    case Liveness::Verdict::silent:
      return close_for("nothing heard for " + std::to_string(rt_->cfg->realtime_silence_s) + " s");
  }
}

// A clean close: what is being written finishes, the rest is dropped, and a
// close frame follows. The client library reconnects and rejoins whatever
// channels it still wants, and a rejoin makes the app pull, so nothing
// happening meanwhile is missed.
void Session::close_for(const std::string& reason) {
  if (closed_ || closing_) return;
  closing_ = true;
  watch_.cancel();
  for (auto& [topic, ch] : channels_)
    if (!ch.waiting) rt_->hub->unsubscribe(ch.handle);
  channels_.clear();
  while (out_.size() > (writing_ ? 1 : 0)) {
    out_bytes_ -= out_.back().size();
    out_.pop_back();
  }
  close_reason_ = websocket::close_reason(websocket::close_code::normal, reason);
  if (!writing_) write_next();
}

void Session::shut() {
  if (closed_) return;
  closed_ = true;
  watch_.cancel();
  for (auto& [topic, ch] : channels_) rt_->hub->unsubscribe(ch.handle);
  channels_.clear();
  out_.clear();
  out_bytes_ = 0;
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(ws_).close();
}

}  // namespace quillet::realtime
