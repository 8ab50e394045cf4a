// Starts the shell exactly as the program does (same run, platform,
// extensions and embedded front end) and writes one line per start-up
// milestone to stdout, "<milestone> <epoch ms>", ending with "loaded main"
// each time the main page has finished loading. Beside them: one line per
// answer of the local origin, "answer <uri> <status> <bytes> <asked>
// <decoded> <answered>" (epoch µs), and once the page has painted, "page
// <json>" with its own timings and the moment its first screen was put in.
// It keeps running until it is killed or its window is closed, so its idle
// memory can be read.
#include <chrono>
#include <cstdio>

#include "commands/shell_commands.h"
#include "shell/run.h"
#include "platform/gtk_shell.h"

namespace {

using namespace quillet;

// The page's timings as one line of JSON, in ms since the epoch: the
// navigation's milestones, the paints and the marks, once the page has
// painted (or 3 s have passed).
constexpr const char* kPageReport = R"js(
const t0 = performance.timeOrigin;
for (let waited = 0; waited < 3000 && !performance.getEntriesByType('paint').length; waited += 20)
  await new Promise((r) => setTimeout(r, 20));
const nav = performance.getEntriesByType('navigation')[0] || {};
const at = (ms) => (ms ? Math.round((t0 + ms) * 10) / 10 : 0);
return {
  nav: { domContentLoadedEventStart: at(nav.domContentLoadedEventStart), loadEventEnd: at(nav.loadEventEnd) },
  paints: performance.getEntriesByType('paint').map((p) => ({ name: p.name, at: at(p.startTime) })),
  marks: performance.getEntriesByType('mark').map((m) => ({ name: m.name, at: at(m.startTime) })),
};
)js";

// Marks the moment the front end first puts its screen into the page.
constexpr const char* kFirstScreenMark = R"js(
(() => {
  const seen = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (root && root.firstElementChild) {
      performance.mark('first-screen');
      seen.disconnect();
    }
  });
  seen.observe(document, { childList: true, subtree: true });
})();
)js";

void mark(const std::string& what) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::printf("%s %lld\n", what.c_str(), static_cast<long long>(now.count()));
  std::fflush(stdout);
}

// The real shell with milestones around window creation and the loop.
class ProbeHost final : public shell::ShellHost {
 public:
  explicit ProbeHost(std::unique_ptr<shell::ShellHost> real) : real_(std::move(real)) {}
  const shell::AppContext& context() const override { return real_->context(); }
  void run_on_main(std::function<void()> work) override { real_->run_on_main(std::move(work)); }
  void run_on_worker(std::function<void()> work) override { real_->run_on_worker(std::move(work)); }
  shell::Window* window(std::string_view label) override { return real_->window(label); }
  std::vector<std::string> window_labels() const override { return real_->window_labels(); }
  void eval_script(std::string_view label, const std::string& script) override { real_->eval_script(label, script); }
  std::uint64_t page_generation(std::string_view label) const override { return real_->page_generation(label); }
  void exit(int code) override { real_->exit(code); }
  void set_page_scripts(std::vector<std::string> scripts) override {
    scripts.emplace_back(kFirstScreenMark);
    real_->set_page_scripts(std::move(scripts));
  }
  void set_dispatcher(std::unique_ptr<shell::Dispatcher> d) override { real_->set_dispatcher(std::move(d)); }
  void create_window(const shell::WindowDefinition& definition) override {
    mark("window-creating");
    real_->create_window(definition);
    mark("window-created");
  }
  void close_windows() override { real_->close_windows(); }
  int run_loop(std::function<void()> on_ready) override {
    mark("loop-starting");
    return real_->run_loop(std::move(on_ready));
  }

 private:
  std::unique_ptr<shell::ShellHost> real_;
};

class ProbeEnvironment final : public shell::Environment {
 public:
  std::array<std::uint8_t, 16> random_bytes() override {
    mark("run");
    return real_.random_bytes();
  }
  bool run_context_thread(const std::function<void()>& body, std::string& error) override {
    bool ok = real_.run_context_thread(body, error);
    mark("context-built");
    return ok;
  }
  shell::ContextSources context_sources() override { return real_.context_sources(); }
  const assets::AssetTable& assets() override { return real_.assets(); }
  std::unique_ptr<shell::ShellHost> build_shell(std::shared_ptr<const shell::AppContext> context,
                                                std::string key) override {
    real_.on_page_loaded = [](const std::string& label) { mark("loaded " + label); };
    // Each answer of the local origin, and the page's own timings once it
    // has loaded: where the time between the window and the load went.
    real_.on_answer = [](const platform::GtkEnvironment::Answer& a) {
      std::printf("answer %s %d %zu %lld %lld %lld\n", a.uri.c_str(), a.status, a.bytes,
                  static_cast<long long>(a.asked_us), static_cast<long long>(a.decoded_us),
                  static_cast<long long>(a.answered_us));
      std::fflush(stdout);
    };
    real_.page_report_script = kPageReport;
    real_.on_page_report = [](const std::string&, const std::string& report) {
      std::printf("page %s\n", report.c_str());
      std::fflush(stdout);
    };
    auto host = real_.build_shell(std::move(context), std::move(key));
    mark("shell-built");
    return std::make_unique<ProbeHost>(std::move(host));
  }

 private:
  platform::GtkEnvironment real_;
};

}  // namespace

int main() {
  shell::ShellExtensions extensions = shell::default_extensions();
  // No single-instance lock: each probe start is a first instance.
  commands::install(extensions, nullptr);
  ProbeEnvironment env;
  return shell::run_with(env, std::move(extensions));
}
