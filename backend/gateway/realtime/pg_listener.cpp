/*
 * Runs one thread that connects to the database, issues LISTEN on the configured channel and
 * passes each notification's payload to on_notify, reconnecting after any failure. An eventfd lets
 * stop() wake that thread out of poll without waiting for a timeout. on_state is called only from
 * that thread, with true after each successful LISTEN and false when that connection ends.
 */
#include "pg_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <libpq-fe.h>

#include "pg_visibility.h"

namespace quillet::realtime {

namespace {
constexpr int kProbeEveryMs = 5000;
constexpr int kMaxPauseMs = 1000;
}  // namespace

PgListener::PgListener(std::string conninfo, std::string channel, OnNotify on_notify, OnState on_state)
    : conninfo_(std::move(conninfo)),
      channel_(std::move(channel)),
      on_notify_(std::move(on_notify)),
      on_state_(std::move(on_state)) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PgListener::~PgListener() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void PgListener::start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void PgListener::stop() {
  stopping_ = true;
  std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

bool PgListener::wait_or_stop(int fd, int timeout_ms) {
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  // With fd < 0 only the wake descriptor is polled, which makes this a sleep that stop() can cut
  // short.
  int n = poll(fds, fd >= 0 ? 2 : 1, timeout_ms);
  (void)n;
  return !stopping_;
}

void PgListener::run() {
  int pause_ms = 100;
  while (!stopping_) {
    PGconn* pg = connect_as_realtime(conninfo_);
    bool ok = PQstatus(pg) == CONNECTION_OK;
    if (ok) {
      char* ch = PQescapeIdentifier(pg, channel_.c_str(), channel_.size());
      // The escaped identifier keeps the channel name exactly as given, case included.
      std::string sql = std::string("LISTEN ") + (ch ? ch : "");
      PQfreemem(ch);
      PGresult* r = PQexec(pg, sql.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
    if (!ok) {
      std::fprintf(stderr, "realtime: cannot listen for changes (retrying in %d ms): %s", pause_ms, PQerrorMessage(pg));
      PQfinish(pg);
      wait_or_stop(-1, pause_ms);
      // The pause doubles after each failed attempt: 100, 200, 400, 800, then 1000 ms from there
      // on.
      pause_ms = std::min(kMaxPauseMs, pause_ms * 2);
      continue;
    }
    // The first successful LISTEN is not logged; each later one is logged as a reconnect.
    if (connections_++ > 0) std::fprintf(stderr, "realtime: listening for changes again\n");
    listening_ = true;
    pause_ms = 100;
    if (on_state_) on_state_(true);

    while (!stopping_) {
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {PQsocket(pg), POLLIN, 0}};
      int n = poll(fds, 2, kProbeEveryMs);
      if (stopping_) break;
      // Five seconds without traffic triggers the probe query.
      if (n == 0) {
        // Idle: a cheap query tells whether the link is still alive.
        PGresult* r = PQexec(pg, "select 1");
        bool alive = PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        if (!alive) break;
      } else if (n < 0 || !PQconsumeInput(pg)) {
        break;
      }
      // Every notification already read is handed on; one whose callback throws is logged and
      // still freed.
      while (PGnotify* note = PQnotifies(pg)) {
        try {
          on_notify_(note->extra ? std::string_view(note->extra) : std::string_view());
        } catch (const std::exception& e) {
          std::fprintf(stderr, "realtime: a change notification failed: %s\n", e.what());
        }
        PQfreemem(note);
      }
      if (PQstatus(pg) != CONNECTION_OK) break;
    }
    listening_ = false;
    if (on_state_) on_state_(false);
    if (!stopping_) std::fprintf(stderr, "realtime: lost the database connection; reconnecting\n");
    PQfinish(pg);
    // pause_ms was reset on success, so the first reconnect waits 100 ms.
    if (!stopping_) wait_or_stop(-1, pause_ms);
  }
}

}  // namespace quillet::realtime
