#include "runner.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillet::push {

std::string iso_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = std::time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, int(((ms % 1000) + 1000) % 1000));
  return buf;
}

Runner::Runner(gateway::PgConn& db, const Sender& sender, Log log, int batch, int parallel)
    : db_(db), sender_(sender), log_(std::move(log)), batch_(batch), parallel_(std::max(1, parallel)) {}

void Runner::publish_key(const std::string& public_key_b64url) {
  gateway::PgRows rows;
  if (!db_.ensure()) throw std::runtime_error("cannot reach the database");
  if (auto err = db_.exec("select private.set_push_public_key($1)", {public_key_b64url}, rows))
    throw std::runtime_error("cannot publish the push key: " + err->message);
}

RoundStats Runner::run_once(std::chrono::system_clock::time_point now) {
  RoundStats stats;
  if (!db_.ensure()) {
    log_("push: cannot reach the database");
    return stats;
  }
  const std::string at = iso_utc(now);
  for (;;) {
    gateway::PgRows rows;
    if (auto err = db_.exec("select task_id, remind_at, endpoint, p256dh, auth, title, body"
                            " from private.claim_due_pushes($1::timestamptz, $2)",
                            {at, std::to_string(batch_)}, rows)) {
      log_("push: cannot claim due reminders: " + err->message);
      return stats;
    }
    std::vector<DuePush> due;
    for (const auto& r : rows.rows)
      due.push_back({r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), r[3].value_or(""), r[4].value_or(""),
                     r[5].value_or(""), r[6].value_or("")});
    stats.claimed += int(due.size());

    std::vector<Outcome> outcomes(due.size());
    std::vector<std::string> details(due.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < due.size();) outcomes[i] = sender_.send(due[i], details[i]);
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < std::min<int>(parallel_, int(due.size())); ++w) workers.emplace_back(work);
    for (auto& w : workers) w.join();

    for (std::size_t i = 0; i < due.size(); ++i) {
      switch (outcomes[i]) {
        case Outcome::Sent:
          ++stats.sent;
          break;
        case Outcome::Gone: {
          ++stats.gone;
          gateway::PgRows ignored;
          if (auto err = db_.exec("select private.drop_push_subscription($1)", {due[i].endpoint}, ignored))
            log_("push: cannot drop a gone subscription: " + err->message);
          break;
        }
        case Outcome::Failed:
          ++stats.failed;
          log_("push: not delivered: " + details[i]);
          break;
        case Outcome::Refused:
          ++stats.refused;
          log_("push: refused: " + details[i]);
          break;
      }
    }
    if (int(due.size()) < batch_) return stats;
  }
}

}  // namespace quillet::push
