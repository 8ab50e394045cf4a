// Runs the real program for the integration tests: scratch folders for the
// per-user state, processes started and ended by pid, and a WebDriver
// session (WebKitWebDriver) to look into the page.
#pragma once
#include <glib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::testing {

// HOME and the XDG folders under a fresh temporary folder; removed at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::filesystem::path& root() const { return root_; }
  // The environment for processes of the test: ours with the folders replaced.
  std::vector<std::string> environment(const std::map<std::string, std::string>& extra = {}) const;

 private:
  std::filesystem::path root_;
};

// A child process, ended (SIGTERM, then SIGKILL) when it goes out of scope.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture_stdout = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  // The exit code, or nothing when it has not ended within `seconds`.
  std::optional<int> wait(double seconds);
  // The first line the process wrote to its standard output.
  std::string read_line();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::optional<int> status_;
};

// A free TCP port on the loopback interface.
int free_port();

class WebDriver {
 public:
  // Starts WebKitWebDriver and opens a session on `binary` with `args`.
  WebDriver(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~WebDriver();

  // Runs `script` in the page (as a function body) and answers its value.
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // The same for a script that calls arguments[arguments.length - 1] when done.
  nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  void refresh();
  void navigate(const std::string& url);
  std::string url();
  nlohmann::json find(const std::string& css);
  void click(const nlohmann::json& element);
  // Polls `script` until it answers something truthy (or `seconds` pass).
  nlohmann::json wait_for(const std::string& script, double seconds = 10);

 private:
  nlohmann::json request(const char* method, const std::string& path, const nlohmann::json& body = nullptr);
  std::unique_ptr<Process> driver_;
  std::string base_;
  std::string session_;
  void* http_ = nullptr;
};

// Runs the program as a further start with `args` and answers its exit code.
int run_second_instance(const std::string& binary, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, double seconds = 20);

}  // namespace quillet::testing
