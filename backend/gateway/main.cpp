// quillet-gateway: the HTTP face of the local backend service.
//
//   quillet-gateway --data DIR --db-rest CONNINFO --db-auth CONNINFO [--port N] ...
//
// See config.h for every setting and its environment variable.
#include <csignal>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include "auth.h"
#include "config.h"
#include "mailbox.h"
#include "pg.h"
#include "realtime_hook.h"
#include "session_end_feed.h"
#include "rest.h"
#include "server.h"
#include "turn_queue.h"

using namespace quillet::gateway;

namespace {

std::pair<std::string_view, std::string_view> split_target(const Request& req) {
  std::string_view t(req.target().data(), req.target().size());
  auto q = t.find('?');
  if (q == std::string_view::npos) return {t, {}};
  return {t.substr(0, q), t.substr(q + 1)};
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  try {
    cfg = load_config(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quillet-gateway: " << e.what() << "\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  // Requests go through each worker thread's own connections (see Rest);
  // this pool only reads the catalogue.
  PgPool rest_pool(cfg.db_rest, 2);
  PgPool auth_pool(cfg.db_auth, std::max<std::size_t>(2, cfg.db_pool_size / 2));
  Mailbox mailbox(cfg.data_dir);
  // Tokens of ended sessions are refused; the record comes from the database.
  EndedSessions ended(std::chrono::seconds(cfg.access_token_ttl_s));
  SessionEndFeed session_ends(cfg, auth_pool, ended, [](const std::string& id) { realtime_session_ended(id); });
  Rest rest(cfg, rest_pool, ended);
  Auth auth(cfg, auth_pool, mailbox);
  try {
    rest.load_catalogue();
    session_ends.load();
  } catch (const std::exception& e) {
    std::cerr << "quillet-gateway: " << e.what() << "\n";
    return 1;
  }

  // Sign-up and sign-in spend tens of milliseconds hashing passwords and wait
  // on the database: they run here, so the I/O threads go on serving. They
  // take turns by account, so one account's pile of requests (a password
  // changed 256 times at once) delays only that account.
  const std::size_t auth_slots = std::max(2u, std::thread::hardware_concurrency() / 2);
  boost::asio::thread_pool auth_threads(auth_slots);
  std::mutex turns_mu;
  TurnQueue<std::function<void()>> turns(auth_slots, cfg.auth_queue_per_address);
  auto run_turns = [&auth_threads](std::vector<std::function<void()>>& start) {
    for (auto& job : start) boost::asio::post(auth_threads, std::move(job));
  };

  Handler handler = [&](const Request& req, const Peer& peer, Response& res, Finish finish) {
    auto [path, query] = split_target(req);
    if (path.substr(0, 9) == "/rest/v1/") {
      // REST answers from its database connection's completion unless it
      // refused the request up front.
      if (!rest.handle(req, peer, path.substr(9), query, res, finish)) finish();
      return;
    }
    if (path.substr(0, 9) == "/auth/v1/") {
      std::string key = auth.turn_key(req, peer, path.substr(9));
      auto job = [&, key, path = path, query = query, finish]() mutable {
        try {
          auth.handle(req, peer, path.substr(9), query, res);
        } catch (const std::exception& e) {
          std::cerr << "gateway: request failed: " << e.what() << "\n";
          res = Response();
          res.version(req.version());
          res.keep_alive(req.keep_alive());
          json_response(res, api_error(500, "PGRST500", "Internal server error"));
        }
        std::vector<std::function<void()>> next;
        {
          std::lock_guard lock(turns_mu);
          turns.done(key, next);
        }
        run_turns(next);
        boost::asio::io_context& back = finish.context();
        boost::asio::post(back, std::move(finish));
      };
      std::vector<std::function<void()>> start;
      bool queued = false;
      {
        std::lock_guard lock(turns_mu);
        queued = turns.submit(key, peer.address.to_string(), std::move(job), start);
      }
      run_turns(start);
      if (queued) return;
      std::string msg = "Too many requests in progress from this address; try again in a moment";
      json_response(res, 429,
                    {{"code", "over_request_rate_limit"},
                     {"error_code", "over_request_rate_limit"},
                     {"msg", msg},
                     {"message", msg}});
      return finish();
    }
    if (path == "/health") {
      json_response(res, 200, {{"status", "ok"}});
    } else if (path == "/_dev/mailbox" && cfg.dev_mailbox_endpoint) {
      // Links in these messages sign people in: only this machine may read them.
      if (!peer.loopback()) {
        json_response(res, 403, {{"code", "forbidden"}, {"message", "Loopback only"}});
      } else {
        std::string to;
        if (auto q = parse_query(query))
          for (const auto& [k, v] : *q)
            if (k == "to") to = v;
        json_response(res, 200, mailbox.list(to));
      }
    } else {
      json_response(res, api_error(404, "PGRST125", "Invalid path specified in request URL"));
    }
    finish();
  };

  // The main thread accepts and handles signals; each worker thread runs its
  // own context with its share of the connections.
  // Workers are declared first so they outlive the accepting context: its
  // pending accept holds a socket of a worker context until it is destroyed.
  std::vector<std::unique_ptr<boost::asio::io_context>> workers;
  boost::asio::io_context ioc(1);
  std::vector<boost::asio::io_context*> worker_ptrs;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
  for (std::size_t i = 0; i < cfg.io_threads; ++i) {
    workers.push_back(std::make_unique<boost::asio::io_context>(1));
    worker_ptrs.push_back(workers.back().get());
    guards.push_back(boost::asio::make_work_guard(*workers.back()));
  }
  Server server(cfg, ioc, worker_ptrs, handler);
  realtime_start(cfg, ioc, ended);
  session_ends.start();
  try {
    server.start();
  } catch (const std::exception& e) {
    std::cerr << "quillet-gateway: " << e.what() << "\n";
    return 1;
  }
  boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    server.stop();
    session_ends.stop();
    realtime_stop();
    guards.clear();
    for (auto& w : workers) w->stop();
    ioc.stop();
  });
  std::cerr << "quillet-gateway: listening on " << cfg.public_url << "\n";
  if (cfg.stand_in_providers)
    std::cerr << "quillet-gateway: stand-in Google/Microsoft sign-in is on: it signs in as any typed address "
                 "without a password (development only)\n";

  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([ctx = w.get()] { ctx->run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  auth_threads.join();
  // Its connections watch sockets of the worker contexts, which go next.
  rest.close();
  return 0;
}
