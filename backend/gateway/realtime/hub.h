// Routes database changes to the channels that may see them.
//
// Sessions register one Subscription per joined channel. A dispatcher thread
// takes changes in arrival order, asks the Visibility check which of the
// changed rows each distinct viewer may read (deletes use the audience the
// database computed before the row went), and hands every matching channel
// its postgres_changes payload.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "change.h"

namespace quillet::realtime {

// Who a channel acts as: the verified claims of its access token.
struct Viewer {
  std::string role;  // "anon" or "authenticated"
  std::string sub;   // user id, empty for anon
  std::string claims_json;
  std::int64_t exp = 0;    // Unix seconds; 0 = no expiry (anon)
  std::string session_id;  // the token's session, empty for anon
};

// Where a channel's frames go. Called from the dispatcher thread; an
// implementation hands the work to its own executor and must not block.
class Sink {
 public:
  virtual ~Sink() = default;
  // `payload` is the postgres_changes payload as JSON text: serialized once
  // per row version and shared by everyone who receives it.
  virtual void deliver(const std::string& topic, const std::string& join_ref, std::string payload) = 0;
  // The channel's token expired while joined: the channel must be errored so
  // the client rejoins with a fresh token.
  virtual void expired(const std::string& topic, const std::string& join_ref) = 0;
  // The change feed was down: changes may have been missed, so the channel
  // must be errored; the client rejoins and pulls what it missed.
  virtual void interrupted(const std::string& topic, const std::string& join_ref) = 0;
  // The session of the channel's token ended: the channel must be closed,
  // not rejoined.
  virtual void session_ended(const std::string& topic, const std::string& join_ref) = 0;
};

struct Subscription {
  std::weak_ptr<Sink> sink;
  std::string topic;
  std::string join_ref;
  Viewer viewer;
  std::vector<Binding> bindings;
};

struct Column {
  std::string name;
  std::string type;
};

// Reads rows as a given viewer would (row-level security applies).
class Visibility {
 public:
  virtual ~Visibility() = default;
  // For every viewer, the records of `keys` it may read: result[v][k] is the
  // row as JSON, or null when hidden (or gone). Throws on database failure.
  virtual std::vector<std::vector<nlohmann::json>> check(const std::string& table,
                                                         const std::vector<nlohmann::json>& keys,
                                                         const std::vector<Viewer>& viewers) = 0;
  // Users who could possibly see these rows (a superset of the policies),
  // so that only they are checked; nullopt checks every viewer. Anonymous
  // viewers are never candidates.
  virtual std::optional<std::vector<std::string>> candidates(const std::string& table,
                                                             const std::vector<nlohmann::json>& keys) = 0;
  // Column names and type names of a published table, for the payload.
  virtual std::vector<Column> columns(const std::string& table) = 0;
};

// Merges consecutive inserts (or updates) of one table into one change with
// the union of their keys, in order; deletes stay apart (each has its own
// audience).
std::vector<Change> coalesce(std::deque<Change> queued);

class Hub {
 public:
  // now() gives Unix seconds; tests pass a fixed clock.
  Hub(std::shared_ptr<Visibility> visibility, std::int64_t (*now)());
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  void start();  // starts the dispatcher thread
  void stop();   // drains nothing; joins the thread

  using Handle = std::uint64_t;
  Handle subscribe(std::shared_ptr<const Subscription> s);
  // Replaces the subscription behind `h` (a token update); false when gone.
  bool replace(Handle h, std::shared_ptr<const Subscription> s);
  void unsubscribe(Handle h);
  std::size_t subscriptions() const;
  // Drops the subscriptions of that session and tells their sinks.
  void end_session(const std::string& session_id);

  // Whether the database's change notices reach the hub. Until they do, a
  // join must not be answered, or a change made meanwhile would reach no one.
  // `ready` runs at once when the feed is up, else on the thread that brings
  // it up; it must not block.
  void when_live(std::function<void()> ready);
  // The listener has (re)issued LISTEN. Every channel joined before is
  // interrupted (it may have missed changes while the feed was down), then
  // the waiting joins go ahead.
  void feed_up();
  // The listener lost its connection; joins wait from now on.
  void feed_down();

  // Queues a change; the dispatcher thread routes it.
  void publish(Change c);
  // Routes one change on the calling thread (the dispatcher's body; tests).
  void route(const Change& c);

  // ISO-8601 UTC with milliseconds, e.g. 2026-12-12T10:00:01.234Z.
  static std::string timestamp_now();

 private:
  void run();

  std::shared_ptr<Visibility> visibility_;
  std::int64_t (*now_)();
  mutable std::mutex mu_;
  std::unordered_map<Handle, std::shared_ptr<const Subscription>> subs_;
  Handle next_ = 1;
  bool live_ = false;
  std::vector<std::function<void()>> waiting_;

  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<Change> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillet::realtime
