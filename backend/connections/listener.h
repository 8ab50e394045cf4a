// Accepting connections for the service's HTTP servers (the gateway and the
// web edition's server): caps on open connections in all and per peer
// address, and a paused accept loop while the process is out of descriptors.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quillet::connections {

struct Limits {
  std::size_t total = 0;  // 0: three quarters of the descriptor limit
  std::size_t per_address = 512;
};

// QUILLET_MAX_CONNECTIONS and QUILLET_MAX_CONNECTIONS_PER_ADDRESS over
// `defaults`; throws std::runtime_error naming the setting on a bad value.
Limits limits_from_environment(Limits defaults = {});

// Three quarters of the descriptor limit, leaving room for the database
// connections, the listener and log files.
std::size_t default_connection_cap();

// Counts open connections, in all and per peer address. Connections end on
// other threads than the one accepting, hence the lock.
class Admission {
 public:
  // Addresses for which `unlimited` is true (proxies that carry many
  // clients) are held to the total only.
  using Unlimited = std::function<bool(const boost::asio::ip::address&)>;
  Admission(std::size_t total, std::size_t per_address, Unlimited unlimited = {})
      : total_(total), per_address_(per_address), unlimited_(std::move(unlimited)) {}

  // A held place; giving it back happens when the last copy goes.
  using Slot = std::shared_ptr<void>;
  enum class Verdict { admit, refuse, drop };

  // admit: within both caps. refuse: over a cap, to be answered with a short
  // refusal and closed. drop: over a cap while many refusals are still being
  // answered, to be closed at once.
  Verdict admit(const std::shared_ptr<Admission>& self, const boost::asio::ip::address& peer, Slot& slot);

  std::size_t total() const { return total_; }
  std::size_t per_address() const { return per_address_; }

 private:
  static constexpr std::size_t kMaxRefusing = 64;
  void release(const boost::asio::ip::address& peer);

  std::mutex mu_;
  const std::size_t total_;
  const std::size_t per_address_;
  const Unlimited unlimited_;
  std::size_t open_ = 0;
  std::size_t refusing_ = 0;
  std::map<boost::asio::ip::address, std::size_t> by_address_;
};

// A listening socket whose accepted connections pass Admission first.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // The context each next connection runs on.
  using Pick = std::function<boost::asio::io_context&()>;
  // The socket comes on the context `pick` gave for it.
  using OnConnection = std::function<void(boost::asio::ip::tcp::socket, boost::asio::io_context& context,
                                          const boost::asio::ip::address& peer, Admission::Verdict, Admission::Slot)>;

  // `name` starts the one log line said while accepting pauses.
  static std::shared_ptr<Listener> create(boost::asio::io_context& io, std::string name, Limits limits,
                                          Admission::Unlimited unlimited = {});

  // Binds and listens; throws std::runtime_error "cannot listen on ADDRESS:PORT: reason".
  void listen(const boost::asio::ip::tcp::endpoint& at);
  // Accepts until stop(); `on_connection` runs on the accepting context.
  // Dropped connections never reach it.
  void start(Pick pick, OnConnection on_connection);
  void stop();

  boost::asio::ip::tcp::endpoint endpoint() const;
  // Where stop() must run when called from another thread.
  boost::asio::any_io_executor executor() { return acceptor_.get_executor(); }
  const Admission& admission() const { return *admission_; }

 private:
  Listener(boost::asio::io_context& io, std::string name, Limits limits, Admission::Unlimited unlimited);
  void accept();
  void back_off(const boost::system::error_code& ec);

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  std::string name_;
  std::shared_ptr<Admission> admission_;
  unsigned backoff_ms_ = 0;
  Pick pick_;
  OnConnection on_connection_;
};

}  // namespace quillet::connections
