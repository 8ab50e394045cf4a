// A Shell that records what handlers ask of it, for tests without a display.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/run.h"

namespace quillet::shell::testing {

// Each ShellHost call is either answered from public fields the test sets or recorded into them.
// The optional trace collects lifecycle steps in order, for the run tests to compare.
class FakeShell : public ShellHost {
 public:
  explicit FakeShell(std::vector<std::string>* trace = nullptr) : trace_(trace) {}
  // Logging on destruction shows where the host's end falls relative to plug-in teardown.
  ~FakeShell() override { log("shell-gone"); }

  const AppContext& context() const override { return context_; }
  // Work for the main thread runs at once, or waits in `main_queue` when
  // `defer_main` is set.
  void run_on_main(std::function<void()> work) override {
    if (defer_main)
      main_queue.push_back(std::move(work));
    else
      work();
  }
  // Worker work runs inline on the calling thread, so anything queued there finishes before the
  // call returns.
  void run_on_worker(std::function<void()> work) override { work(); }
  Window* window(std::string_view) override { return nullptr; }
  std::vector<std::string> window_labels() const override { return labels; }
  // Recorded as "label:script", the form the command bridge tests compare against.
  void eval_script(std::string_view label, const std::string& script) override {
    scripts.emplace_back(std::string(label) + ":" + script);
  }
  void exit(int code) override { log("exit:" + std::to_string(code)); }
  std::uint64_t page_generation(std::string_view label) const override {
    auto it = generations.find(std::string(label));
    // A label that was never set reads as generation 0.
    return it == generations.end() ? 0 : it->second;
  }

  void set_page_scripts(std::vector<std::string> s) override {
    page_scripts = std::move(s);
    log("page-scripts");
  }
  void set_dispatcher(std::unique_ptr<Dispatcher> d) override {
    dispatcher = std::move(d);
    log("dispatcher");
  }
  void create_window(const WindowDefinition& def) override {
    // The label is logged before the failure check, so a failing window still shows in the trace
    // but is never added to labels.
    log("window:" + def.label);
    if (fail_window) throw std::runtime_error("no web view");
    labels.push_back(def.label);
  }
  void close_windows() override {
    log("close-windows");
    labels.clear();
  }
  // The loop never waits. It logs "loop", throws before on_ready when fail_loop is set, and
  // otherwise runs on_ready and then while_running. It returns exit_code.
  int run_loop(std::function<void()> on_ready) override {
    log("loop");
    if (fail_loop) throw std::runtime_error("no loop");
    on_ready();
    if (while_running) while_running();
    log("loop-ended");
    return exit_code;
  }

  void log(std::string step) {
    if (trace_) trace_->push_back(std::move(step));
  }

  AppContext context_;
  std::vector<std::string> labels, scripts, page_scripts;
  std::unique_ptr<Dispatcher> dispatcher;
  std::map<std::string, std::uint64_t> generations;
  bool defer_main = false;
  std::vector<std::function<void()>> main_queue;
  bool fail_window = false, fail_loop = false;
  // Runs in the loop, after its ready step.
  std::function<void()> while_running;
  int exit_code = 0;

 private:
  // When null, log() drops every step.
  std::vector<std::string>* trace_;
};

}  // namespace quillet::shell::testing
