// The web edition's HTTP listener: serves one folder (the built front end)
// by the rule of route.h. GET and HEAD only, keep-alive, no state between
// requests, so a rebuild of the folder is picked up at the next request.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "listener.h"

namespace quillet::site {

struct Options {
  // Served below "/downloads/" when not empty (a missing folder serves nothing).
  std::filesystem::path downloads;
  // The backend the page talks to, named in the page's content security policy.
  std::string backend_url;
  connections::Limits limits;
};

class Server {
 public:
  // Throws std::runtime_error when `root` holds no index.html, or on a bind
  // failure. Port 0 binds a free port (see endpoint()).
  Server(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& at, const std::filesystem::path& root,
         const Options& options = {});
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
