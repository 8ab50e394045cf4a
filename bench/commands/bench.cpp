// Benchmarks of the shell's command path: the access check, the deep-link
// URL parser, and a single-instance hand-over round trip (connect, send,
// callback on the main loop, answer). Run through run.sh.
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "capability.h"
#include "single_instance.h"
#include "url.h"

using namespace quillet::commands;
using Clock = std::chrono::steady_clock;

namespace {

// Runs f(i) n times and returns the mean wall time per call in nanoseconds; i lets the body vary
// its input.
template <class F>
double ns_per_op(int n, F&& f) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
}

// Sorts a copy; for an even count it returns the upper middle value, so 200 trips give element
// 100.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each result is stored here so the compiler cannot drop the measured calls as unused.
volatile size_t sink;

}  // namespace

int main() {
  auto table = build_capability_table();
  const std::string page = "quillet-app://localhost/index.html";
  const char* names[] = {"plugin:deep-link|get_current", "plugin:window|close", "plugin:opener|open_url",
                         "plugin:tray|new"};
  // Cycles through the four names so the check is not timed on a single name.
  double check =
      ns_per_op(1'000'000, [&](int i) { sink = check_access(*table, names[i % 4], "main", "main", page).has_value(); });
  std::printf("access check: %.0f ns per call (origin parse + map search + glob)\n", check);

  double parse = ns_per_op(1'000'000, [&](int) {
    sink = parse_url("quillet://auth-callback?code=4f1c2e9a-77b0-4a57-9f5e-1d2c3b4a5968")->query->size();
  });
  std::printf("deep-link parse: %.0f ns per link\n", parse);

  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  auto lock = claim_instance(dir, dir, "com.quillet.bench");
  int received = 0;
  lock->listen([&](Handover) { ++received; });
  std::vector<double> trips;
  // Each trip sends a hand-over from another thread while this thread pumps the default GLib main
  // context, where the listen callback runs, until the sender's future is ready.
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    auto sent = std::async(std::launch::async, [&] {
      return hand_over(dir, "com.quillet.bench", "/home/u", {"/usr/bin/quillet", "quillet://auth-callback?code=1"});
    });
    while (sent.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE);
    sent.get();
    trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // The median keeps one slow trip from skewing the figure, and the received count shows how many
  // hand-overs reached the callback.
  std::printf("hand-over round trip: median %.0f us over %zu (%d received)\n", median(trips), trips.size(), received);
  lock.reset();
  std::filesystem::remove_all(dir);
}
