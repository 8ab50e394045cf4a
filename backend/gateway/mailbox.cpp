/*
 * Writes each outgoing message as its own JSON file in a private mailbox directory and reads them
 * back, optionally filtered by recipient. send builds the file name from the millisecond clock,
 * the process id and a per-object counter while holding the mutex. It writes to a ".tmp" file
 * first and then renames it into place. list picks up only ".json" files, so half-written ".tmp"
 * files are skipped. It orders them by the numbers in their names and drops any file that does not
 * parse as a JSON object.
 */
#include "mailbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillet::gateway {

namespace fs = std::filesystem;

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}
}  // namespace

// A failure to create the directory is ignored here and surfaces later, when send cannot write and
// throws.
Mailbox::Mailbox(std::string data_dir) : dir_(std::move(data_dir) + "/mailbox") {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  // Links in these messages sign people in: keep them private.
  ::chmod(dir_.c_str(), 0700);
}

void Mailbox::send(const Mail& m) {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  nlohmann::json j = {{"to", m.to},     {"subject", m.subject}, {"text", m.text},
                      {"link", m.link}, {"type", m.type},       {"sent_at_ms", ms}};
  std::lock_guard lock(mu_);
  std::ostringstream name;
  // The counter keeps names distinct within one millisecond, and the pid keeps apart processes
  // that share the directory.
  name << ms << "-" << getpid() << "-" << ++seq_ << ".json";
  fs::path tmp = fs::path(dir_) / (name.str() + ".tmp"), final_path = fs::path(dir_) / name.str();
  {
    std::ofstream out(tmp, std::ios::binary);
    out << j.dump(2) << "\n";
    if (!out) throw std::runtime_error("cannot write to the mailbox in " + dir_);
  }
  ::chmod(tmp.c_str(), 0600);
  // A rename within one directory replaces the name in one step, so list sees either no file or
  // the complete message.
  fs::rename(tmp, final_path);
}

nlohmann::json Mailbox::list(const std::string& to) const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_, ec))
    if (e.path().extension() == ".json") files.push_back(e.path());
  // Names begin with the time in ms, then a sequence: name order is send order
  // within a process.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    auto key = [](const fs::path& p) {
      unsigned long long ms = 0, pid = 0, seq = 0;
      // The numbers are compared as integers, so "999-1-1.json" sorts before "1000-1-1.json",
      // unlike string order. A name that does not match keeps zeros and sorts first.
      std::sscanf(p.filename().c_str(), "%llu-%llu-%llu", &ms, &pid, &seq);
      return std::make_tuple(ms, pid, seq);
    };
    return key(a) < key(b);
  });
  nlohmann::json out = nlohmann::json::array();
  std::string want = lower(to);
  for (const auto& f : files) {
    std::ifstream in(f);
    // Parsing does not throw here: an unreadable or broken file yields a discarded value and fails
    // the object check below.
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object()) continue;
    // An empty `to` keeps every message.
    if (!want.empty() && lower(j.value("to", "")) != want) continue;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace quillet::gateway
