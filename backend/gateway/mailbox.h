// Outgoing mail. Nothing can be delivered from here, so every message is
// written as one JSON file under <data>/mailbox/ and listed by the
// loopback-only development endpoint GET /_dev/mailbox[?to=address].
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace quillet::gateway {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
  std::string link;  // the one link the message carries
  std::string type;  // "signup" or "recovery"
};

class Mailbox {
 public:
  explicit Mailbox(std::string data_dir);
  // Throws std::runtime_error when the message cannot be written.
  void send(const Mail& m);
  // Messages, oldest first; only those to `to` (case-insensitive) when given.
  nlohmann::json list(const std::string& to) const;

 private:
  std::string dir_;
  mutable std::mutex mu_;
  unsigned long seq_ = 0;
};

}  // namespace quillet::gateway
