#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "handover.h"

namespace quillet::commands {

// The per-user names of the single-instance objects, from the identifier.
struct InstanceNames {
  std::string lock;    // identifier + "-sim": the lock file
  std::string klass;   // identifier + "-sic": kept for the Windows build
  std::string socket;  // identifier + "-siw": the hand-over endpoint
};
InstanceNames instance_names(const std::string& identifier);

// The per-user folder for the lock and the endpoint: $XDG_RUNTIME_DIR, or a
// folder /tmp/<identifier>-<uid> made 0700 and checked to be ours. Throws
// std::runtime_error with a readable message when neither is usable.
std::string instance_dir(const std::string& identifier);

// The first instance's lock and hand-over endpoint. Destroying it removes
// the endpoint, closes it and releases the lock, in this order.
class InstanceLock {
 public:
  using OnHandover = std::function<void(Handover)>;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Watches the endpoint on the default main context; each complete
  // hand-over from a process of the same user is passed to `on_handover` on
  // that context, then answered. Frames that are not complete within 10 s,
  // too long, or cut short are dropped.
  void listen(OnHandover on_handover);

  const std::string& socket_path() const { return socket_path_; }

 private:
  friend std::unique_ptr<InstanceLock> claim_instance(const std::string&, const std::string&);
  InstanceLock() = default;
  struct Endpoint;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
  std::shared_ptr<Endpoint> endpoint_;
};

// Takes the lock in `dir`: the InstanceLock in the first instance, nullptr
// when another process of this user holds it. Throws std::runtime_error when
// the lock or the endpoint cannot be made.
std::unique_ptr<InstanceLock> claim_instance(const std::string& dir, const std::string& identifier);

// Second instance: looks for the endpoint up to `attempts` times,
// `interval_ms` apart, sends the tag-1543 message and waits up to
// `answer_timeout_ms` for the answer. Answers whether the message went out
// and was answered; the caller exits 0 either way.
struct HandoverTiming {
  int attempts = 40;
  int interval_ms = 25;
  int answer_timeout_ms = 10000;
};
bool hand_over(const std::string& dir, const std::string& identifier, const std::string& cwd,
               const std::vector<std::string>& args, HandoverTiming timing = {});

// The working directory as bytes, empty when it cannot be determined.
std::string current_directory();

}  // namespace quillet::commands
