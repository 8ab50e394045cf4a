// quillet-site: serves the built front end as the web edition.
//
//   quillet-site --root DIR [--downloads DIR] [--backend URL] [--host 127.0.0.1] [--port N]
//
// --downloads serves a folder below "/downloads/": the stand-in for the
// download server, where "latest.json" and installers are published.
// --backend is the service's address the page talks to (default: the local
// service's), allowed by the page's content security policy.
// QUILLET_MAX_CONNECTIONS and QUILLET_MAX_CONNECTIONS_PER_ADDRESS cap open
// connections as they do the gateway's.
// --port defaults to webEditionPort of backend/local-service.json; 0 takes a
// free port. Once listening, the first line on standard
// output is the site's address, e.g. "http://127.0.0.1:1420", so that a
// caller that asked for a free port can read where it is.
#include <csignal>
#include <iostream>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "local_service.h"
#include "route.h"
#include "server.h"

namespace {

int usage(std::string_view problem) {
  std::cerr << "quillet-site: " << problem
            << "\nusage: quillet-site --root DIR [--downloads DIR] [--backend URL] [--host ADDRESS] [--port N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, downloads, host = "127.0.0.1";
  std::string backend = "http://127.0.0.1:" + std::to_string(quillet::local_service::kBackendPort);
  unsigned long port = quillet::local_service::kWebEditionPort;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage(std::string(arg) + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--root") {
      root = value;
    } else if (arg == "--downloads") {
      downloads = value;
    } else if (arg == "--backend") {
      backend = value;
      if (!quillet::site::is_origin(backend)) return usage("--backend must be an http or https origin, not " + backend);
    } else if (arg == "--host") {
      host = value;
    } else if (arg == "--port") {
      std::size_t used = 0;
      try {
        port = std::stoul(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != value.size() || port > 65535) return usage("--port must be a number from 0 to 65535");
    } else {
      return usage("unknown argument " + std::string(arg));
    }
  }
  if (root.empty()) return usage("--root DIR is required");

  std::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io;
  try {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    if (ec) return usage("--host must be an IP address, not " + host);
    const quillet::site::Options options{downloads, backend, quillet::connections::limits_from_environment()};
    quillet::site::Server server(io, {address, static_cast<unsigned short>(port)}, root, options);
    const auto at = server.endpoint();
    const std::string shown = at.address().is_v6() ? "[" + at.address().to_string() + "]" : at.address().to_string();
    std::cout << "http://" << shown << ":" << at.port() << std::endl;

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "quillet-site: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
