#pragma once
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "handover.h"

namespace quillet::commands {

// The names of the single-instance objects, from the identifier.
struct InstanceNames {
  std::string lock;    // identifier + "-sim": the lock file, in the profile
  std::string klass;   // identifier + "-sic": kept for the Windows build
  std::string socket;  // identifier + "-siw": the hand-over endpoint's name
};
InstanceNames instance_names(const std::string& identifier);

// The per-user folder for the hand-over endpoint: $XDG_RUNTIME_DIR, or a
// folder /tmp/<identifier>-<uid> made 0700 and checked to be ours. Throws
// std::runtime_error with a readable message when neither is usable.
std::string instance_dir(const std::string& identifier);

// The endpoint of the instance on `profile_dir`, inside `endpoint_dir`: the
// socket name followed by a digest of the profile's path, so that profiles
// sharing a runtime folder keep apart.
std::string endpoint_path(const std::string& endpoint_dir, const std::string& profile_dir,
                          const std::string& identifier);

// The first instance's lock and hand-over endpoint. Destroying it releases
// the lock, closes it and removes the endpoint, in this order.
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

  // Stops taking hand-overs but keeps the lock: for an instance on its way
  // out, so that further starts wait for it instead of handing over to no one.
  void close_endpoint();

  // Hands the lock and its endpoint to the program this process exec()s
  // next: their descriptors stay open across exec, and the text names them
  // for adopt_instance. This object then owns nothing.
  std::string release_for_exec();
  // Takes them back in that program (descriptors closed on exec again).
  // nullptr for a text that does not name a lock file and a listening socket.
  static std::unique_ptr<InstanceLock> adopt(const std::string& handed);

 private:
  friend std::unique_ptr<InstanceLock> claim_instance(const std::string&, const std::string&, const std::string&);
  InstanceLock() = default;
  struct Endpoint;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
  std::uint64_t socket_dev_ = 0, socket_ino_ = 0;  // which file at socket_path_ is ours
  std::shared_ptr<Endpoint> endpoint_;
};

// Takes the lock of the profile `profile_dir` (one instance per profile,
// whatever runtime folder a start sees): the InstanceLock in the first
// instance, with its endpoint in `endpoint_dir` and the endpoint's path
// written into the lock file; nullptr when another process holds the lock.
// Throws std::runtime_error when the lock or the endpoint cannot be made.
std::unique_ptr<InstanceLock> claim_instance(const std::string& profile_dir, const std::string& endpoint_dir,
                                             const std::string& identifier);

// Second instance: looks for the endpoint named in the profile's lock file up
// to `attempts` times, `interval_ms` apart, sends the tag-1543 message and
// waits up to `answer_timeout_ms` for the answer. Answers whether the message went out
// and was answered; the caller exits 0 either way.
struct HandoverTiming {
  int attempts = 40;
  int interval_ms = 25;
  int answer_timeout_ms = 10000;
};
bool hand_over(const std::string& profile_dir, const std::string& identifier, const std::string& cwd,
               const std::vector<std::string>& args, HandoverTiming timing = {});

// Takes the lock as the first instance, or hands the arguments to the one
// that holds it (nullptr). An instance on its way out holds the lock without
// an endpoint for a while; until `ending` has passed the start keeps trying to
// take over from it rather than give up.
std::unique_ptr<InstanceLock> claim_or_hand_over(const std::string& profile_dir, const std::string& endpoint_dir,
                                                 const std::string& identifier, const std::string& cwd,
                                                 const std::vector<std::string>& args, std::chrono::milliseconds ending,
                                                 HandoverTiming timing = {});

// The working directory as bytes, empty when it cannot be determined.
std::string current_directory();

}  // namespace quillet::commands
