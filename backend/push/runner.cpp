/*
 * Runs one sender round against the database. run_once claims due pushes batch by batch and hands
 * each row to the Dispatcher. It then counts whatever the dispatcher reports finished into
 * RoundStats and drops the subscriptions whose push service answered gone. Database failures
 * during a round are logged and cut that step short; publish_key throws instead.
 */
#include "runner.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace quillet::push {

std::string iso_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Rounds down, not toward zero, before the epoch: ms = -1 gives secs = -1 and a millisecond
  // field of 999, so the result is 23:59:59.999 on the previous day.
  std::time_t secs = std::time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, int(((ms % 1000) + 1000) % 1000));
  return buf;
}

Runner::Runner(gateway::PgConn& db, Dispatcher& dispatcher, Log log, int batch)
    : db_(db), dispatcher_(dispatcher), log_(std::move(log)), batch_(batch) {}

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
  // All batches share one `at`, so pushes that fall due mid-round wait for the next round. With a
  // batch of 500 and 1200 due, the claims return 500, 500 and 200, and the short batch ends the
  // loop.
  for (;;) {
    gateway::PgRows rows;
    if (auto err = db_.exec("select task_id, remind_at, endpoint, p256dh, auth, title, body, user_id"
                            " from private.claim_due_pushes($1::timestamptz, $2)",
                            {at, std::to_string(batch_)}, rows)) {
      log_("push: cannot claim due reminders: " + err->message);
      break;
    }
    // Columns are read by position into DuePush, so the select list must keep the struct's field
    // order; NULL columns become empty strings.
    for (const auto& r : rows.rows)
      dispatcher_.add({r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), r[3].value_or(""), r[4].value_or(""),
                       r[5].value_or(""), r[6].value_or(""), r[7].value_or("")});
    stats.claimed += int(rows.rows.size());
    if (int(rows.rows.size()) < batch_) break;
  }

  for (auto& f : dispatcher_.take_finished()) {
    switch (f.outcome) {
      case Outcome::Sent:
        ++stats.sent;
        break;
      case Outcome::Gone: {
        ++stats.gone;
        gateway::PgRows ignored;
        if (auto err = db_.exec("select private.drop_push_subscription($1)", {f.push.endpoint}, ignored))
          log_("push: cannot drop a gone subscription: " + err->message);
        break;
      }
      case Outcome::Failed:
        ++stats.failed;
        log_("push: not delivered: " + f.detail);
        break;
      case Outcome::Refused:
        ++stats.refused;
        log_("push: refused: " + f.detail);
        break;
    }
  }
  return stats;
}

}  // namespace quillet::push
