/*
 * Keeps the joined channels in a map guarded by one mutex, and published changes in a queue
 * guarded by another that a single dispatcher thread drains. The dispatcher merges what has queued
 * up, then route() drops expired channels, keeps those whose bindings want the change and reduces
 * them to distinct viewers. It asks the Visibility check which rows each viewer may read and hands
 * each channel one payload per visible row that its bindings match. feed_up and feed_down hold
 * back new joins while the change feed is down, and end_session drops the channels of one session.
 */
#include "hub.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unordered_set>

namespace quillet::realtime {

using nlohmann::json;

Hub::Hub(std::shared_ptr<Visibility> visibility, std::int64_t (*now)())
    : visibility_(std::move(visibility)), now_(now) {}

Hub::~Hub() { stop(); }

void Hub::start() {
  std::lock_guard lock(qmu_);
  // A second start() while the thread runs does nothing.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void Hub::stop() {
  {
    std::lock_guard lock(qmu_);
    // Set under qmu_ so the wait predicate in run() cannot miss it; changes still queued are left
    // unrouted.
    stopping_ = true;
  }
  qcv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Hub::Handle Hub::subscribe(std::shared_ptr<const Subscription> s) {
  std::lock_guard lock(mu_);
  // Handles start at 1 and only count up, so one Hub never hands out the same handle twice.
  Handle h = next_++;
  subs_.emplace(h, std::move(s));
  return h;
}

bool Hub::replace(Handle h, std::shared_ptr<const Subscription> s) {
  std::lock_guard lock(mu_);
  auto it = subs_.find(h);
  if (it == subs_.end()) return false;
  it->second = std::move(s);
  return true;
}

void Hub::unsubscribe(Handle h) {
  std::lock_guard lock(mu_);
  subs_.erase(h);
}

std::size_t Hub::subscriptions() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

void Hub::when_live(std::function<void()> ready) {
  {
    std::lock_guard lock(mu_);
    // Deciding under mu_ means a join is either queued before feed_up takes waiting_ or sees live_
    // already set; ready() then runs outside the lock, so it may call back into the hub.
    if (!live_) {
      waiting_.push_back(std::move(ready));
      return;
    }
  }
  ready();
}

void Hub::feed_up() {
  std::unordered_map<Handle, std::shared_ptr<const Subscription>> joined;
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mu_);
    // Swapping empties subs_: every channel joined before the feed came back leaves the hub. Sinks
    // and waiting joins are called only after the lock is released.
    joined.swap(subs_);
    waiting.swap(waiting_);
    live_ = true;
  }
  for (const auto& [h, s] : joined)
    if (auto sink = s->sink.lock()) sink->interrupted(s->topic, s->join_ref);
  for (auto& ready : waiting) ready();
}

void Hub::feed_down() {
  std::lock_guard lock(mu_);
  // Existing subscriptions stay; only joins from now on wait for the next feed_up.
  live_ = false;
}

void Hub::publish(Change c) {
  {
    std::lock_guard lock(qmu_);
    queue_.push_back(std::move(c));
  }
  qcv_.notify_one();
}

std::vector<Change> coalesce(std::deque<Change> queued) {
  std::vector<Change> out;
  for (auto& c : queued) {
    Change* last = out.empty() ? nullptr : &out.back();
    // Example: insert tasks {id:1}, insert tasks {id:2}, insert tasks {id:1}, update tasks {id:3}
    // gives two changes, insert with keys 1 and 2, then the update. A delete never absorbs a later
    // change, because the types differ.
    if (last && c.type != ChangeType::del && last->type == c.type && last->table == c.table) {
      for (auto& k : c.keys)
        if (std::find(last->keys.begin(), last->keys.end(), k) == last->keys.end()) last->keys.push_back(std::move(k));
    } else {
      out.push_back(std::move(c));
    }
  }
  return out;
}

void Hub::run() {
  for (;;) {
    std::deque<Change> batch;
    {
      std::unique_lock lock(qmu_);
      // The predicate guards against spurious wakeups and against a notify that arrived before the
      // wait.
      qcv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      batch.swap(queue_);
    }
    // Changes that queued up while the last ones were routed are checked
    // together: one read per viewer for the lot instead of one per change.
    for (const Change& c : coalesce(std::move(batch))) {
      try {
        route(c);
      } catch (const std::exception& e) {
        // The subscribers' periodic sync covers a change that could not be
        // routed; the feed itself goes on.
        std::fprintf(stderr, "realtime: could not route a change of %s: %s\n", c.table.c_str(), e.what());
      }
    }
  }
}

std::string Hub::timestamp_now() {
  using namespace std::chrono;
  auto t = system_clock::now();
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Example: ms = 61234 gives secs = 61, printed as 1970-01-01T00:01:01.234Z.
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

namespace {

// Whether any binding could want a change of this table and type, before
// looking at rows (filters are judged per row later).
bool interested(const Subscription& s, const std::string& table, ChangeType type) {
  for (const auto& b : s.bindings)
    if (wants(b, table, type)) return true;
  return false;
}

}  // namespace

void Hub::end_session(const std::string& session_id) {
  std::vector<std::shared_ptr<const Subscription>> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = subs_.begin(); it != subs_.end();) {
      // An empty session id matches nothing, so channels without a session (anon) are never ended
      // here.
      if (!session_id.empty() && it->second->viewer.session_id == session_id) {
        ended.push_back(std::move(it->second));
        it = subs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& s : ended)
    if (auto sink = s->sink.lock()) sink->session_ended(s->topic, s->join_ref);
}

void Hub::route(const Change& c) {
  const std::int64_t now = now_();
  struct Target {
    Handle handle;
    std::shared_ptr<const Subscription> sub;
    std::size_t viewer;
  };
  std::vector<Target> targets;
  std::vector<std::pair<Handle, std::shared_ptr<const Subscription>>> lapsed;
  {
    std::lock_guard lock(mu_);
    for (const auto& [h, s] : subs_) {
      // exp 0 never lapses; a token whose exp equals now has already lapsed.
      if (s->viewer.exp != 0 && s->viewer.exp <= now)
        lapsed.emplace_back(h, s);
      else if (interested(*s, c.table, c.type))
        targets.push_back({h, s, 0});
    }
    // Erased after the scan so the loop's iterators stay valid; sinks are told outside the lock.
    for (const auto& [h, s] : lapsed) subs_.erase(h);
  }
  for (const auto& [h, s] : lapsed)
    if (auto sink = s->sink.lock()) sink->expired(s->topic, s->join_ref);
  if (targets.empty()) return;

  // Inserts and updates are read back as each viewer; first narrow the
  // viewers to those who could see the rows at all.
  std::optional<std::unordered_set<std::string>> possible;
  if (c.type != ChangeType::del) {
    // Deletes skip narrowing: their audience already names who may hear. A nullopt from candidates
    // leaves every target in place.
    if (auto users = visibility_->candidates(c.table, c.keys)) possible.emplace(users->begin(), users->end());
  }
  if (possible) {
    std::erase_if(targets, [&](const Target& t) {
      // Anonymous viewers are never candidates, so narrowing always removes them.
      return t.sub->viewer.role != "authenticated" || !possible->count(t.sub->viewer.sub);
    });
    if (targets.empty()) return;
  }

  // One check per distinct viewer, however many channels it has open.
  std::vector<Viewer> viewers;
  std::unordered_map<std::string, std::size_t> index;
  for (auto& t : targets) {
    // Channels of the same role and user share one check, done with the Viewer of the first such
    // channel, including its claims.
    std::string key = t.sub->viewer.role + '\n' + t.sub->viewer.sub;
    auto [it, fresh] = index.emplace(key, viewers.size());
    if (fresh) viewers.push_back(t.sub->viewer);
    t.viewer = it->second;
  }

  std::vector<std::vector<json>> seen;
  if (c.type == ChangeType::del) {
    // For a delete, the row a viewer "sees" is the key itself, given only to authenticated viewers
    // named in the audience; everyone else gets null.
    seen.assign(viewers.size(), std::vector<json>(c.keys.size(), nullptr));
    for (std::size_t v = 0; v < viewers.size(); ++v) {
      if (viewers[v].role != "authenticated") continue;
      bool before = false;
      for (const auto& u : c.audience) before = before || u == viewers[v].sub;
      if (before)
        for (std::size_t k = 0; k < c.keys.size(); ++k) seen[v][k] = c.keys[k];
    }
  } else {
    // May throw on a database failure; run() logs that and goes on with the next change.
    seen = visibility_->check(c.table, c.keys, viewers);
  }

  json columns = json::array();
  for (const auto& col : visibility_->columns(c.table)) columns.push_back({{"name", col.name}, {"type", col.type}});
  const std::string stamp = timestamp_now();
  const std::string type(type_name(c.type));

  // The change's `data` is serialized once per distinct row version (viewers
  // normally all see the same row), not once per receiver.
  std::vector<std::vector<std::pair<const json*, std::string>>> texts(c.keys.size());
  // Cached per key by value comparison; the stored pointers point into seen, which is not changed
  // after this point, so they stay valid.
  auto data_text = [&](std::size_t k, const json& row) -> const std::string& {
    for (const auto& [seen_row, text] : texts[k])
      if (*seen_row == row) return text;
    json data = {{"schema", "public"},
                 {"table", c.table},
                 {"commit_timestamp", stamp},
                 {"type", type},
                 {"columns", columns},
                 {"record", c.type == ChangeType::del ? json::object() : row},
                 {"old_record", c.type == ChangeType::insert ? json::object() : c.keys[k]},
                 {"errors", nullptr}};
    // Invalid UTF-8 is replaced rather than making dump() throw.
    texts[k].emplace_back(&row, data.dump(-1, ' ', false, json::error_handler_t::replace));
    return texts[k].back().second;
  };

  for (const auto& t : targets) {
    auto sink = t.sub->sink.lock();
    if (!sink) continue;
    for (std::size_t k = 0; k < c.keys.size(); ++k) {
      const json& row = seen[t.viewer][k];
      // Null means hidden from this viewer or already gone.
      if (row.is_null()) continue;
      std::string ids;
      for (const auto& b : t.sub->bindings)
        if (matches(b, c.table, c.type, row)) {
          if (!ids.empty()) ids += ',';
          ids += std::to_string(b.id);
        }
      if (ids.empty()) continue;
      const std::string& data = data_text(k, row);
      std::string payload;
      payload.reserve(data.size() + ids.size() + 20);
      payload.append("{\"data\":").append(data).append(",\"ids\":[").append(ids).append("]}");
      sink->deliver(t.sub->topic, t.sub->join_ref, std::move(payload));
    }
  }
}

}  // namespace quillet::realtime
