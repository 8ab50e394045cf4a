/*
 * Keeps one running instance per profile folder. claim_instance takes an exclusive flock on a lock
 * file in the profile, binds a private Unix socket, and writes the socket's path into that file. A
 * start that cannot take the lock calls hand_over, which reads that path, connects, checks that
 * the peer is the same user, sends one framed message and waits for a one-byte answer. On the
 * first instance, listen adds the socket to the GLib main loop. Endpoint then accepts connections,
 * collects each frame under a timeout, decodes it and calls the callback. The socket file's device
 * and inode are stored so that only that file is ever unlinked, and release_for_exec and adopt
 * carry both descriptors across an exec.
 */
#include "single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace quillet::commands {

namespace {

std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

bool usable_private_dir(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  // lstat does not follow a symlink, so a link to a folder fails. The path must be a folder owned
  // by this user, with no group or other permission bits.
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The test is ">=" so that there is room for the ending NUL, which is copied as well.
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the credentials of the process at the other end of the connection.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// This is how long a connection may take to send its whole frame before it is dropped.
constexpr guint kFrameTimeoutSeconds = 10;

}  // namespace

InstanceNames instance_names(const std::string& identifier) {
  return {identifier + "-sim", identifier + "-sic", identifier + "-siw"};
}

std::string instance_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is used only when it is absolute and private. Otherwise a per-user folder
  // under /tmp is used.
  if (runtime && runtime[0] == '/' && usable_private_dir(runtime)) return runtime;
  std::string dir = "/tmp/" + identifier + "-" + std::to_string(getuid());
  // A folder that already exists is used only if it passes the same checks. One owned by another
  // user, or with open permissions, makes this throw.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw system_error("cannot create " + dir);
  if (!usable_private_dir(dir))
    throw std::runtime_error(dir + " is not a private folder of this user; remove it and start again");
  return dir;
}

// One accepted connection whose frame is still coming in.
struct PendingFrame {
  int fd = -1;
  guint io_source = 0;
  guint timeout_source = 0;
  std::string bytes;
};

// pending is keyed by descriptor, and each entry owns its descriptor until drop or complete closes
// it.
struct InstanceLock::Endpoint {
  OnHandover on_handover;
  guint accept_source = 0;
  std::map<int, PendingFrame> pending;

  // Destroying the Endpoint removes every GLib source, so no callback can run later with its raw
  // pointer.
  ~Endpoint() {
    while (!pending.empty()) drop(pending.begin()->first);
    remove_source(accept_source);
  }

  static void remove_source(guint id) {
    if (id) g_source_remove(id);
  }

  // Forgets a connection; its sources may be the ones running right now,
  // which GLib allows to be removed.
  void forget(int fd) {
    // Unknown descriptors are ignored, so calling this twice is harmless. The descriptor is left
    // open for the caller.
    auto it = pending.find(fd);
    if (it == pending.end()) return;
    remove_source(it->second.io_source);
    remove_source(it->second.timeout_source);
    pending.erase(it);
  }

  void drop(int fd) {
    forget(fd);
    close(fd);
  }

  // Reads what is there; a complete frame is handled and answered.
  void on_readable(int fd) {
    auto& frame = pending.at(fd);
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        frame.bytes.append(buf, static_cast<size_t>(n));
        // Once 12 bytes are there, the header is decoded again after every read.
        if (frame.bytes.size() >= kFrameHeaderSize) {
          std::array<unsigned char, kFrameHeaderSize> head{};
          std::memcpy(head.data(), frame.bytes.data(), kFrameHeaderSize);
          auto header = decode_frame_header(head);
          // Bytes beyond the announced length drop the connection, so a sender must send exactly
          // one frame and then wait.
          if (!header || frame.bytes.size() > kFrameHeaderSize + header->length) return drop(fd);
          // A header announcing 20 bytes completes at 32 bytes in total. The payload is a copy,
          // taken before the entry is erased.
          if (frame.bytes.size() == kFrameHeaderSize + header->length) {
            return complete(fd, header->tag, frame.bytes.substr(kFrameHeaderSize));
          }
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN means everything available has been read, so the function waits for the next
      // readiness call. A read of 0 or any other error drops the connection.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return drop(fd);  // closed before the frame was complete, or an error
    }
  }

  void complete(int fd, uint64_t tag, const std::string& payload) {
    auto handover = decode_handover(tag, payload);
    // The entry and its sources are removed before the callback runs, but the descriptor stays
    // open so it can be answered.
    forget(fd);
    // A payload with an unknown tag calls nothing, but it is still answered with 1.
    if (handover && on_handover) on_handover(std::move(*handover));
    const char answer = 1;
    // MSG_NOSIGNAL prevents SIGPIPE if the sender has already gone. The result is not needed.
    ssize_t ignored = send(fd, &answer, 1, MSG_NOSIGNAL);
    (void)ignored;
    close(fd);
  }

  void accept_all(int listen_fd) {
    for (;;) {
      // Accepts until the queue is empty. New descriptors are non-blocking, so on_readable's loop
      // can stop on EAGAIN.
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A connection from another user is closed without reading or answering it.
      if (!peer_is_same_user(fd)) {
        close(fd);
        continue;
      }
      auto& frame = pending[fd];
      frame.fd = fd;
      frame.io_source = g_unix_fd_add(
          fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
          [](gint fd, GIOCondition, gpointer self) -> gboolean {
            auto* endpoint = static_cast<Endpoint*>(self);
            endpoint->on_readable(fd);
            // Once on_readable has finished or dropped the connection, the descriptor is no longer
            // pending and the source ends.
            return endpoint->pending.count(fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
          },
          this);
      // This pair is freed by the destroy notify, whether the timeout fires or forget removes it
      // first.
      auto* ctx = new std::pair<Endpoint*, int>(this, fd);
      frame.timeout_source = g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, kFrameTimeoutSeconds,
          [](gpointer data) -> gboolean {
            auto [endpoint, fd] = *static_cast<std::pair<Endpoint*, int>*>(data);
            auto it = endpoint->pending.find(fd);
            if (it != endpoint->pending.end()) {
              // The timeout id is cleared before drop, so forget does not remove this source.
              // Returning REMOVE ends it instead.
              it->second.timeout_source = 0;
              endpoint->drop(fd);
            }
            return G_SOURCE_REMOVE;
          },
          ctx, [](gpointer data) { delete static_cast<std::pair<Endpoint*, int>*>(data); });
    }
  }
};

std::string endpoint_path(const std::string& endpoint_dir, const std::string& profile_dir,
                          const std::string& identifier) {
  // FNV-1a: a stable digest is all this needs.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The digest depends only on the profile folder's text, so each profile gets its own socket name
  // within the same endpoint folder.
  for (unsigned char c : profile_dir) h = (h ^ c) * 0x100000001b3ull;
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(h));
  return endpoint_dir + "/" + instance_names(identifier).socket + "-" + digest;
}

std::unique_ptr<InstanceLock> claim_instance(const std::string& profile_dir, const std::string& endpoint_dir,
                                             const std::string& identifier) {
  std::string lock_path = profile_dir + "/" + instance_names(identifier).lock;
  // O_NOFOLLOW refuses a lock path that is a symlink.
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) throw system_error("cannot open the instance lock " + lock_path);
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(lock_fd);
    // Another process holds the lock. The caller gets no InstanceLock and is expected to hand
    // over.
    if (err == EWOULDBLOCK) return nullptr;
    errno = err;
    throw system_error("cannot take the instance lock " + lock_path);
  }
  std::unique_ptr<InstanceLock> lock(new InstanceLock());
  lock->lock_fd_ = lock_fd;
  lock->socket_path_ = endpoint_path(endpoint_dir, profile_dir, identifier);
  auto addr = socket_address(lock->socket_path_);
  if (!addr) throw std::runtime_error("the instance endpoint path is too long: " + lock->socket_path_);
  // We hold the lock, so an endpoint left here belongs to a process that died.
  unlink(lock->socket_path_.c_str());
  lock->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (lock->listen_fd_ < 0) throw system_error("cannot make the instance endpoint");
  if (bind(lock->listen_fd_, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0)
    throw system_error("cannot bind the instance endpoint " + lock->socket_path_);
  chmod(lock->socket_path_.c_str(), 0600);
  struct stat st {};
  if (lstat(lock->socket_path_.c_str(), &st) != 0) throw system_error("cannot find the instance endpoint");
  // The device and inode let close_endpoint recognise this exact socket file later.
  lock->socket_dev_ = st.st_dev;
  lock->socket_ino_ = st.st_ino;
  if (::listen(lock->listen_fd_, 16) != 0) throw system_error("cannot listen on the instance endpoint");
  // Further starts find the endpoint through the lock file, whatever runtime
  // folder they see; it is written only once the endpoint accepts.
  if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, lock->socket_path_.data(), lock->socket_path_.size(), 0) !=
                                        static_cast<ssize_t>(lock->socket_path_.size()))
    throw system_error("cannot write the instance lock " + lock_path);
  return lock;
}

namespace {

// The endpoint named in a profile's lock file; empty while there is none.
std::string endpoint_of(const std::string& profile_dir, const std::string& identifier) {
  std::string lock_path = profile_dir + "/" + instance_names(identifier).lock;
  int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  // The buffer is the size of sun_path. A file that fills it gives a path that socket_address
  // rejects.
  char buf[sizeof(sockaddr_un::sun_path)];
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  close(fd);
  // Empty when the file is missing, cannot be read, or has just been emptied.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void InstanceLock::listen(OnHandover on_handover) {
  // Each call replaces the previous Endpoint, whose destructor removes its sources. GLib keeps the
  // raw pointer, which stays valid while endpoint_ owns it.
  endpoint_ = std::make_shared<Endpoint>();
  endpoint_->on_handover = std::move(on_handover);
  endpoint_->accept_source = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer self) -> gboolean {
        static_cast<Endpoint*>(self)->accept_all(fd);
        return G_SOURCE_CONTINUE;
      },
      endpoint_.get());
}

InstanceLock::~InstanceLock() {
  // The lock first, then the endpoint. A start that takes the lock in
  // between binds a new endpoint at the same path, which must stay.
  if (lock_fd_ >= 0) {
    flock(lock_fd_, LOCK_UN);
    close(lock_fd_);
  }
  close_endpoint();
}

void InstanceLock::close_endpoint() {
  // The Endpoint is reset first, so its sources and pending connections are gone before the
  // listening descriptor is closed.
  endpoint_.reset();
  if (listen_fd_ < 0) return;
  struct stat st {};
  // The path is unlinked only if it still names the socket this lock bound, and not one bound
  // later by a new holder of the lock.
  if (lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_dev_ && st.st_ino == socket_ino_)
    unlink(socket_path_.c_str());
  close(listen_fd_);
  listen_fd_ = -1;
}

std::string InstanceLock::release_for_exec() {
  for (int fd : {lock_fd_, listen_fd_}) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
  // The form is lock:listen:dev:ino:path, for example "3:4:2049:77:" followed by the path.
  std::string handed = std::to_string(lock_fd_) + ":" + std::to_string(listen_fd_) + ":" + std::to_string(socket_dev_) +
                       ":" + std::to_string(socket_ino_) + ":" + socket_path_;
  lock_fd_ = listen_fd_ = -1;
  return handed;
}

std::unique_ptr<InstanceLock> InstanceLock::adopt(const std::string& handed) {
  unsigned long long dev = 0, ino = 0;
  int lock_fd = -1, listen_fd = -1, consumed = 0;
  // %n is not counted in sscanf's result, so there are 4 conversions. consumed stays 0 when the
  // text ends before the colon after the inode.
  if (std::sscanf(handed.c_str(), "%d:%d:%llu:%llu:%n", &lock_fd, &listen_fd, &dev, &ino, &consumed) != 4 ||
      consumed == 0)
    return nullptr;
  struct stat lock_st {
  }, listen_st{};
  // The descriptors must still be a regular file and a socket. Otherwise the text is not taken as
  // a hand-over.
  if (lock_fd < 0 || listen_fd < 0 || fstat(lock_fd, &lock_st) != 0 || !S_ISREG(lock_st.st_mode) ||
      fstat(listen_fd, &listen_st) != 0 || !S_ISSOCK(listen_st.st_mode))
    return nullptr;
  // Close-on-exec is set again, so the descriptors do not leak into any further child.
  for (int fd : {lock_fd, listen_fd}) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  std::unique_ptr<InstanceLock> lock(new InstanceLock());
  lock->lock_fd_ = lock_fd;
  lock->listen_fd_ = listen_fd;
  lock->socket_dev_ = dev;
  lock->socket_ino_ = ino;
  // The path is the rest of the text, so colons inside it are kept.
  lock->socket_path_ = handed.substr(static_cast<size_t>(consumed));
  return lock;
}

bool hand_over(const std::string& profile_dir, const std::string& identifier, const std::string& cwd,
               const std::vector<std::string>& args, HandoverTiming timing) {
  int fd = -1;
  // Each retry waits interval_ms and reads the lock file again.
  for (int attempt = 0; attempt < timing.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timing.interval_ms));
    // The first instance may not have written its endpoint yet: read it anew.
    auto addr = socket_address(endpoint_of(profile_dir, identifier));
    // An empty or too-long path counts as "not yet written", and another attempt is made.
    if (!addr || addr->sun_path[0] == '\0') continue;
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) break;
    close(fd);
    fd = -1;
  }
  // Every attempt failed, or there were zero attempts.
  if (fd < 0) return false;
  // Our arguments go only to a process of our own user.
  if (!peer_is_same_user(fd)) {
    close(fd);
    return false;
  }
  // The milliseconds are split into seconds and microseconds: 2500 gives 2 s and 500000 µs.
  timeval tv{timing.answer_timeout_ms / 1000, (timing.answer_timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string frame = encode_frame(kHandoverTag, encode_handover(cwd, args));
  size_t sent = 0;
  // Partial sends continue from where they stopped. An error, or a timeout from SO_SNDTIMEO, ends
  // the loop early.
  while (sent < frame.size()) {
    ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  char answer = 0;
  ssize_t got = -1;
  // The answer is awaited only when the whole frame has been sent.
  if (sent == frame.size()) {
    do got = recv(fd, &answer, 1, 0);
    while (got < 0 && errno == EINTR);
  }
  close(fd);
  // Success means one byte came back. The value of that byte is not checked.
  return got == 1;
}

std::unique_ptr<InstanceLock> claim_or_hand_over(const std::string& profile_dir, const std::string& endpoint_dir,
                                                 const std::string& identifier, const std::string& cwd,
                                                 const std::vector<std::string>& args, std::chrono::milliseconds ending,
                                                 HandoverTiming timing) {
  const auto end = std::chrono::steady_clock::now() + ending;
  for (;;) {
    // The loop claims the lock or hands over. If the handover fails while time remains, it tries
    // to claim again, since the holder may be exiting.
    if (auto lock = claim_instance(profile_dir, endpoint_dir, identifier)) return lock;
    if (hand_over(profile_dir, identifier, cwd, args, timing) || std::chrono::steady_clock::now() >= end)
      return nullptr;
  }
}

std::string current_directory() {
  std::string buf(4096, '\0');
  for (;;) {
    // c_str() cuts the string at the first NUL, which getcwd writes after the path.
    if (getcwd(buf.data(), buf.size())) return buf.c_str();
    // The buffer doubles on ERANGE until it passes 1 MiB. Any other error gives an empty string.
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace quillet::commands
