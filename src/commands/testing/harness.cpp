/*
 * Runs the program under test with its own per-user state and watches it from outside. Scratch
 * makes a temporary tree and builds the environment that points HOME and the XDG folders into it.
 * Process starts children through GLib without reaping them, so wait() can poll waitpid; the
 * destructor ends any child that is still running. WebDriver picks a loopback port, starts
 * WebKitWebDriver on it, and waits until /status answers. It then opens a session on the program,
 * and each method sends one request for that session. Its destructor also ends the programs the
 * driver launched.
 */
#include "harness.h"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillet::testing {

namespace fs = std::filesystem;
using nlohmann::json;

Scratch::Scratch() {
  char tmpl[] = "/tmp/quillet-it-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  // The XDG spec expects the runtime folder to be private to its user, hence the 0700 mode set on
  // run.
  for (const char* d : {"home", "run", "data", "config", "cache"}) fs::create_directories(root_ / d);
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
}

Scratch::~Scratch() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(root_, ec);
}

std::vector<std::string> Scratch::environment(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> env;
  // The map is keyed by name, so if a name appears twice, the later entry wins, and the result
  // comes out sorted by name.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["HOME"] = root_ / "home";
  env["XDG_RUNTIME_DIR"] = root_ / "run";
  env["XDG_DATA_HOME"] = root_ / "data";
  env["XDG_CONFIG_HOME"] = root_ / "config";
  env["XDG_CACHE_HOME"] = root_ / "cache";
  env["NO_AT_BRIDGE"] = "1";
  // extra is applied last, so it can override even the scratch folders.
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

namespace {
// The pointers point into v's strings and are valid only while v lives unchanged. The trailing
// nullptr ends the list, as exec-style calls expect.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}
}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture) {
  auto a = c_strings(argv), e = c_strings(env);
  GError* error = nullptr;
  GPid pid;
  // DO_NOT_REAP leaves the exit status for waitpid in wait(). SEARCH_PATH lets a bare name such as
  // WebKitWebDriver be found on PATH.
  if (!g_spawn_async_with_pipes(nullptr, a.data(), e.data(),
                                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                nullptr, &pid, nullptr, capture ? &out_fd_ : nullptr, nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start " + argv[0] + ": " + message);
  }
  pid_ = pid;
}

Process::~Process() {
  // Skipped when wait() has already collected a status. Otherwise the child gets up to 3 s after
  // SIGTERM, then up to another 3 s after SIGKILL.
  if (!status_) {
    kill(pid_, SIGTERM);
    if (!wait(3)) {
      kill(pid_, SIGKILL);
      wait(3);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
}

std::optional<int> Process::wait(double seconds) {
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The do-while polls at least once, so wait(0) still collects a child that has already exited.
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Shell convention: a child killed by SIGTERM (15) reports 128 + 15 = 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

std::string Process::read_line() {
  std::string line;
  char c;
  while (out_fd_ >= 0 && read(out_fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reports.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

WebDriver::WebDriver(const std::string& binary, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  http_ = soup_session_new();
  // Each request may take up to 60 s.
  soup_session_set_timeout(static_cast<SoupSession*>(http_), 60);
  int port = free_port();
  base_ = "http://127.0.0.1:" + std::to_string(port);
  driver_ = std::make_unique<Process>(
      std::vector<std::string>{"WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port)}, env);
  // The driver needs time to start listening, so /status is retried every 50 ms. After 10 s the
  // last error is rethrown.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    try {
      request("GET", "/status");
      break;
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > end) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // webkitgtk:browserOptions names the binary WebKitWebDriver launches for the session and the
  // arguments it passes to it.
  json caps = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  session_ = request("POST", "/session", caps)["value"]["sessionId"].get<std::string>();
}

WebDriver::~WebDriver() {
  // The program does not end with the session; end it and the driver by pid,
  // and wait until the program is gone so its lock is free again.
  std::vector<pid_t> programs;
  if (driver_) {
    // The children file of the driver's main thread lists the pids it started, which here are the
    // launched programs.
    std::string children =
        "/proc/" + std::to_string(driver_->pid()) + "/task/" + std::to_string(driver_->pid()) + "/children";
    std::ifstream in(children);
    for (pid_t child; in >> child;) {
      programs.push_back(child);
      kill(child, SIGTERM);
    }
  }
  // Destroying the Process sends SIGTERM to the driver itself.
  driver_.reset();
  for (pid_t pid : programs) {
    // Polls up to 300 × 10 ms = 3 s per program. It stops once the stat file is unreadable (the
    // process is gone) or its state is Z (exited, not yet reaped).
    for (int i = 0; i < 300; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string pid_field, name, state;
      if (!(stat >> pid_field >> name >> state) || state == "Z") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (http_) g_object_unref(http_);
}

json WebDriver::request(const char* method, const std::string& path, const json& body) {
  auto* session = static_cast<SoupSession*>(http_);
  std::string url = base_ + path;
  SoupMessage* msg = soup_message_new(method, url.c_str());
  // Only a non-null body is sent, as JSON; the default nullptr gives a request without a body.
  if (!body.is_null()) {
    std::string text = body.dump();
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
    g_bytes_unref(bytes);
  }
  GError* error = nullptr;
  GBytes* reply = soup_session_send_and_read(session, msg, nullptr, &error);
  guint status = soup_message_get_status(msg);
  g_object_unref(msg);
  if (!reply) {
    std::string message = error ? error->message : "no answer";
    if (error) g_error_free(error);
    throw std::runtime_error(std::string(method) + " " + path + ": " + message);
  }
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
  // Parsing does not throw, so a reply that is not JSON becomes a discarded value, whose dump then
  // goes into the error below.
  json answer = json::parse(std::string(data, size), nullptr, false);
  g_bytes_unref(reply);
  // Any status but 200 throws, with the driver's answer in the message.
  if (status != 200) throw std::runtime_error(std::string(method) + " " + path + ": " + answer.dump());
  return answer;
}

json WebDriver::execute(const std::string& script, const json& args) {
  return request("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}})["value"];
}

json WebDriver::execute_async(const std::string& script, const json& args) {
  return request("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}})["value"];
}

void WebDriver::refresh() { request("POST", "/session/" + session_ + "/refresh", json::object()); }

void WebDriver::navigate(const std::string& url) { request("POST", "/session/" + session_ + "/url", {{"url", url}}); }

std::string WebDriver::url() { return request("GET", "/session/" + session_ + "/url")["value"]; }

json WebDriver::find(const std::string& css) {
  return request("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", css}})["value"];
}

void WebDriver::click(const json& element) {
  // The element reference is an object whose first member holds the element id.
  std::string id = element.begin().value();
  request("POST", "/session/" + session_ + "/element/" + id + "/click", json::object());
}

json WebDriver::wait_for(const std::string& script, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  json value;
  do {
    value = execute(script);
    // null, false, 0 and "" count as falsy, as in JavaScript. If time runs out, the last falsy
    // value is answered.
    bool truthy = !(value.is_null() || value == false || value == 0 || value == "");
    if (truthy) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return value;
}

int run_second_instance(const std::string& binary, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, double seconds) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv, env);
  auto code = p.wait(seconds);
  // -1 when the start has not ended within `seconds`; the Process destructor then ends it.
  return code ? *code : -1;
}

}  // namespace quillet::testing
