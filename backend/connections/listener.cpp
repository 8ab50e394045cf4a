/*
 * Caps and accepts TCP connections for a server. A Listener owns the acceptor and a pause timer.
 * Each completed accept asks the shared Admission whether the peer may be served, then hands the
 * socket, its context, the verdict and a Slot to the start callback before posting the next
 * accept. Admission counts open connections, in all and per address, under a mutex. A Slot's
 * deleter gives the place back when its last copy goes. listen must succeed before start, and stop
 * ends both the accept chain and any pending pause.
 */
#include "listener.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace quillet::connections {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Upper bound for any count read from the environment: 2^24 = 16777216, which the tests accept
// while 16777217 is refused.
constexpr std::size_t kMaxCap = std::size_t{1} << 24;

// Unset or empty gives `fallback`. Anything but plain digits, more than nine digits or above
// kMaxCap throws, naming `what` and `name`. The size check runs before stoul, so
// "99999999999999999999" is refused before stoul sees it, and "-1" fails the digit check.
std::size_t env_count(const char* name, const char* what, std::size_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const std::string text(v);
  if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9 || std::stoul(text) > kMaxCap)
    throw std::runtime_error(std::string(what) + " (" + name + "): expected a number up to " + std::to_string(kMaxCap) +
                             ", got \"" + text + "\"");
  return std::stoul(text);
}

// The process (or system) is out of descriptors or memory: accepting again
// at once fails the same way, so the loop would spin.
bool out_of_resources(const boost::system::error_code& ec) {
  // Errors of other categories are not taken as exhaustion, so the loop accepts again at once.
  if (ec.category() != boost::system::system_category()) return false;
  const int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

}  // namespace

Limits limits_from_environment(Limits defaults) {
  Limits l;
  l.total = env_count("QUILLET_MAX_CONNECTIONS", "connection limit", defaults.total);
  // The per-address cap is raised to at least one, so "0" gives 1. A total of 0 is kept, and the
  // Listener reads it as the descriptor-based default.
  l.per_address = std::max<std::size_t>(
      1, env_count("QUILLET_MAX_CONNECTIONS_PER_ADDRESS", "connection limit per address", defaults.per_address));
  return l;
}

std::size_t default_connection_cap() {
  rlimit lim{};
  // With no known limit the cap is a fixed 16384. Otherwise it is three quarters of the limit,
  // floored at 16: rlim_cur 1024 gives 1024 / 4 * 3 = 768.
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 16384;
  return std::max<std::size_t>(16, static_cast<std::size_t>(lim.rlim_cur) / 4 * 3);
}

// Both counts rise together under the lock. The Slot's deleter calls release for this peer and
// captures `self`, so Admission outlives every Slot. Unlimited peers skip only the per-address
// test; they still count in by_address_ and against the total.
Admission::Verdict Admission::admit(const std::shared_ptr<Admission>& self, const net::ip::address& peer, Slot& slot) {
  std::lock_guard lock(mu_);
  // operator[] inserts a zero entry for a new peer; the refusal path erases it again, so refused
  // peers leave no entry.
  std::size_t& mine = by_address_[peer];
  if (open_ < total_ && (mine < per_address_ || (unlimited_ && unlimited_(peer)))) {
    ++open_;
    ++mine;
    slot = Slot(nullptr, [self, peer](void*) { self->release(peer); });
    return Verdict::admit;
  }
  if (mine == 0) by_address_.erase(peer);
  // Refusals hold a descriptor for a moment too; past a few, the refusal is
  // a closed connection.
  if (refusing_ >= kMaxRefusing) return Verdict::drop;
  // A refusal Slot only lowers refusing_ when released; it never touches open_ or by_address_.
  ++refusing_;
  slot = Slot(nullptr, [self](void*) {
    std::lock_guard lock(self->mu_);
    --self->refusing_;
  });
  return Verdict::refuse;
}

void Admission::release(const net::ip::address& peer) {
  std::lock_guard lock(mu_);
  // This runs from a Slot's deleter, possibly on another thread. The entry is erased at zero, so
  // by_address_ holds only peers with open connections.
  --open_;
  auto it = by_address_.find(peer);
  if (it != by_address_.end() && --it->second == 0) by_address_.erase(it);
}

Listener::Listener(net::io_context& io, std::string name, Limits limits, Admission::Unlimited unlimited)
    : acceptor_(io),
      pause_(io),
      name_(std::move(name)),
      admission_(std::make_shared<Admission>(limits.total ? limits.total : default_connection_cap(),
                                             std::max<std::size_t>(1, limits.per_address), std::move(unlimited))) {}

std::shared_ptr<Listener> Listener::create(net::io_context& io, std::string name, Limits limits,
                                           Admission::Unlimited unlimited) {
  // new is used because the constructor is private. A shared_ptr is required, since accept and
  // back_off call shared_from_this.
  return std::shared_ptr<Listener>(new Listener(io, std::move(name), limits, std::move(unlimited)));
}

void Listener::listen(const tcp::endpoint& at) {
  boost::system::error_code ec;
  acceptor_.open(at.protocol(), ec);
  // Each step runs only if the previous one succeeded. The first error closes the acceptor and is
  // thrown with the endpoint.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    throw std::runtime_error("cannot listen on " + at.address().to_string() + ":" + std::to_string(at.port()) + ": " +
                             ec.message());
  }
}

void Listener::start(Pick pick, OnConnection on_connection) {
  pick_ = std::move(pick);
  on_connection_ = std::move(on_connection);
  accept();
}

void Listener::accept() {
  // The context is chosen before accepting, so the socket already belongs to the context it will
  // run on.
  net::io_context& target = pick_();
  acceptor_.async_accept(target,
                         [self = shared_from_this(), &target](const boost::system::error_code& ec, tcp::socket s) {
                           // The accept was cancelled or stop closed the acceptor: the chain ends
                           // without another accept.
                           if (ec == net::error::operation_aborted || !self->acceptor_.is_open()) return;
                           if (out_of_resources(ec)) return self->back_off(ec);
                           // Success, or a per-connection error such as a reset peer, clears the
                           // backoff and accepts again at once.
                           self->backoff_ms_ = 0;
                           if (!ec) {
                             boost::system::error_code peer_ec;
                             const auto ep = s.remote_endpoint(peer_ec);
                             if (!peer_ec) {  // else already gone
                               Admission::Slot slot;
                               const auto verdict = self->admission_->admit(self->admission_, ep.address(), slot);
                               // A dropped socket and its Slot leave scope here, which closes the
                               // socket. Refused ones reach on_connection_ holding a refusal Slot.
                               if (verdict != Admission::Verdict::drop)
                                 self->on_connection_(std::move(s), target, ep.address(), verdict, std::move(slot));
                             }
                           }
                           self->accept();
                         });
}

// Waits before the next accept, longer while it keeps failing (10 ms up to a
// second); pending clients wait in the listen backlog meanwhile.
void Listener::back_off(const boost::system::error_code& ec) {
  if (backoff_ms_ == 0) std::cerr << name_ << ": cannot accept connections (" << ec.message() << "); backing off\n";
  // The delay doubles from 10 ms: 10, 20, 40 and so on up to 640, then it is capped at 1000.
  backoff_ms_ = std::min<unsigned>(backoff_ms_ ? backoff_ms_ * 2 : 10, 1000);
  pause_.expires_after(std::chrono::milliseconds(backoff_ms_));
  pause_.async_wait([self = shared_from_this()](const boost::system::error_code& wait_ec) {
    if (wait_ec == net::error::operation_aborted || !self->acceptor_.is_open()) return;
    self->accept();
  });
}

// Closing makes a pending accept finish with operation_aborted, and cancel does the same to a
// pending wait, ending either chain.
void Listener::stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  pause_.cancel();
}

tcp::endpoint Listener::endpoint() const { return acceptor_.local_endpoint(); }

}  // namespace quillet::connections
