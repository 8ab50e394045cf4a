// The web edition's HTTP listener: serves one folder (the built front end)
// by the rule of route.h. GET and HEAD only, keep-alive, no state between
// requests, so a rebuild of the folder is picked up at the next request.
#pragma once

#include <filesystem>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quillet::site {

class Server {
 public:
  // Throws std::runtime_error when `root` holds no index.html, or on a bind
  // failure. Port 0 binds a free port (see endpoint()). `downloads`, when not
  // empty, is served below "/downloads/" (a missing folder serves nothing).
  Server(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& at, const std::filesystem::path& root,
         const std::filesystem::path& downloads = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  boost::asio::ip::tcp::endpoint endpoint() const;
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillet::site
