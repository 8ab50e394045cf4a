/*
 * Tests the single-instance pieces directly: how lock and endpoint names are formed, the private
 * runtime folder, claiming the lock, handing a working directory and arguments to the holder over
 * a Unix socket, and passing the lock across exec. Each test gets a fresh mkdtemp folder, often
 * used as both profile and runtime folder, so claims never meet across tests. A holder's listen
 * callback runs only while the default GLib main context is iterated, so the test thread spins
 * that context while hand_over senders block on std::async threads. Raw sockets and hand-built
 * frames check how the endpoint deals with malformed input and with other users.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "single_instance.h"

using namespace quillet::commands;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kId = "com.quillet.test";

// Copies the path together with its terminating NUL. Precondition: it must fit in sun_path, since
// no length check is made here.
sockaddr_un unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Answers -1 when connect fails and closes the socket first, so a failed attempt does not leave a
// descriptor open.
int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = unix_address(path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A socket bound at `path` and listening, as a process would leave it.
int bound_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = unix_address(path);
  // A backlog of 4 is enough here; the socket only has to exist and accept connections.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, and dir_ takes the resulting name.
    char tmpl[] = "/tmp/quillet-si-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  // remove_all also deletes any endpoint or lock file a test has left behind.
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the default main context until `done` or a few seconds have passed.
  template <class Pred>
  bool spin_until(Pred done) {
    // The deadline is 15 seconds. Iteration is non-blocking (FALSE), and the 1 ms sleep keeps the
    // loop from spinning at full speed. The final done() gives the answer even when the deadline
    // ran out.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done() && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }

  // Sends raw bytes to the endpoint and returns what comes back before the
  // server closes the connection.
  std::future<std::string> raw_client(std::string bytes, bool close_write = true) {
    std::string path = endpoint_path(dir_, dir_, kId);
    // path and bytes are captured by value, because the thread may outlive this call.
    return std::async(std::launch::async, [path, bytes, close_write] {
      int fd = connect_to(path);
      if (fd < 0) return "no connect"s;
      (void)!write(fd, bytes.data(), bytes.size());
      // With close_write, SHUT_WR ends the client's output after the bytes are sent. The loop then
      // collects every byte until the server closes, so an empty string means it closed without
      // answering.
      if (close_write) shutdown(fd, SHUT_WR);
      std::string got;
      char c;
      while (read(fd, &c, 1) == 1) got.push_back(c);
      close(fd);
      return got;
    });
  }

  std::string dir_;
};

}  // namespace

TEST_F(SingleInstance, NamesComeFromTheIdentifier) {
  auto names = instance_names("com.quillet.app");
  EXPECT_EQ(names.lock, "com.quillet.app-sim");
  EXPECT_EQ(names.klass, "com.quillet.app-sic");
  EXPECT_EQ(names.socket, "com.quillet.app-siw");
}

TEST_F(SingleInstance, FolderIsPrivateToTheUser) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";

  chmod(dir_.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  // With the variable set and the folder at 0700, the runtime folder is used as it is.
  EXPECT_EQ(instance_dir(kId), dir_);

  // A runtime folder others can enter is not used; nor is an unset one.
  std::string id = "com.quillet.test-" + std::to_string(getpid());
  std::string fallback = "/tmp/" + id + "-" + std::to_string(getuid());
  chmod(dir_.c_str(), 0755);
  EXPECT_EQ(instance_dir(id), fallback);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_dir(id), fallback);
  struct stat st {};
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  // The fallback folder is created with mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Someone else's folder (or one opened up) in its place is refused.
  chmod(fallback.c_str(), 0777);
  EXPECT_THROW(instance_dir(id), std::runtime_error);
  rmdir(fallback.c_str());
  // A symlink at the fallback path is refused even though it points to a folder that is private.
  ASSERT_EQ(symlink(dir_.c_str(), fallback.c_str()), 0);
  EXPECT_THROW(instance_dir(id), std::runtime_error);
  unlink(fallback.c_str());

  // The variable is restored only if it had been set before. Otherwise it stays unset, as this
  // test left it.
  if (saved) setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
}

TEST_F(SingleInstance, OnlyOneHoldsTheLock) {
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::exists(first->socket_path()));
  EXPECT_FALSE(claim_instance(dir_, dir_, kId));
  std::string socket = first->socket_path();
  first.reset();
  // Releasing the lock also removes the endpoint, which allows the claim after it.
  EXPECT_FALSE(fs::exists(socket));  // released at the end, endpoint gone
  EXPECT_TRUE(claim_instance(dir_, dir_, kId));
}

TEST_F(SingleInstance, OneInstancePerProfileWhateverTheRuntimeFolder) {
  const std::string profile = dir_ + "/profile", run_a = dir_ + "/run-a", run_b = dir_ + "/run-b";
  for (const auto& d : {profile, run_a, run_b}) fs::create_directory(d);
  auto first = claim_instance(profile, run_a, kId);
  ASSERT_TRUE(first);
  // rfind with start position 0 is a prefix test: the socket lies inside run_a.
  EXPECT_EQ(first->socket_path().rfind(run_a + "/", 0), 0u);
  // The lock belongs to the profile, so a different runtime folder does not allow a second claim.
  EXPECT_FALSE(claim_instance(profile, run_b, kId));
  // Another profile in the same runtime folder is a first instance of its own.
  fs::create_directory(dir_ + "/other");
  auto other = claim_instance(dir_ + "/other", run_a, kId);
  ASSERT_TRUE(other);
  EXPECT_NE(other->socket_path(), first->socket_path());

  int calls = 0;
  first->listen([&](Handover) { ++calls; });
  // hand_over gets only the profile. It finds the endpoint through the lock file, which holds the
  // endpoint's path, as GivesUpWhenNobodyListensOrAnswers shows by writing that path itself.
  auto sent = std::async(std::launch::async, [&] { return hand_over(profile, kId, "", {"q"}); });
  ASSERT_TRUE(spin_until([&] { return calls == 1; }));
  // The callback can run before the reply is sent, so the context keeps turning until the sender
  // has its answer.
  spin_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(sent.get());
}

TEST_F(SingleInstance, ReleaseLeavesASuccessorsEndpointAlone) {
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  std::string socket = first->socket_path();
  // The successor took the path over (as after the lock is released first).
  ASSERT_EQ(unlink(socket.c_str()), 0);
  int fd = bound_socket(socket);
  ASSERT_GE(fd, 0);
  // reset must not unlink the path, because it now belongs to the successor's socket.
  first.reset();
  EXPECT_TRUE(fs::exists(socket));
  close(fd);
}

TEST_F(SingleInstance, TheLockCrossesExecAndOnlyAsItself) {
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  std::string socket = first->socket_path();
  // The returned string is all that adopt needs in the new process image.
  std::string handed = first->release_for_exec();
  first.reset();  // owns nothing any more: lock and endpoint stay
  EXPECT_TRUE(fs::exists(socket));
  EXPECT_FALSE(claim_instance(dir_, dir_, kId));

  int plain = open((dir_ + "/plain").c_str(), O_RDWR | O_CREAT, 0600);
  // Refused strings: empty, a single field, too few fields, negative descriptors, and descriptors
  // of an ordinary file that holds no lock.
  for (const std::string& bad :
       {""s, "x"s, "1:2"s, "-1:-1:0:0:/p"s, std::to_string(plain) + ":" + std::to_string(plain) + ":0:0:/p"})
    EXPECT_FALSE(InstanceLock::adopt(bad)) << bad;
  close(plain);

  auto adopted = InstanceLock::adopt(handed);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->socket_path(), socket);
  int calls = 0;
  adopted->listen([&](Handover) { ++calls; });
  auto sent = std::async(std::launch::async, [&] { return hand_over(dir_, kId, "", {"q"}); });
  ASSERT_TRUE(spin_until([&] { return calls == 1; }));
  spin_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(sent.get());
  // The adopted lock owns lock and endpoint again, so releasing it removes the endpoint and frees
  // the claim.
  adopted.reset();
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_TRUE(claim_instance(dir_, dir_, kId));
}

TEST_F(SingleInstance, HandsOverDirectoryAndArguments) {
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  std::vector<Handover> got;
  first->listen([&](Handover h) { got.push_back(std::move(h)); });

  auto sent = std::async(std::launch::async, [&] {
    return hand_over(dir_, kId, "/work", {"/usr/bin/quillet", "quillet://auth-callback?code=1"});
  });
  // Spinning until the sender is done also runs the callback, since the reply comes only after it.
  ASSERT_TRUE(spin_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(sent.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Handover{"/work", {"/usr/bin/quillet", "quillet://auth-callback?code=1"}}));
}

TEST_F(SingleInstance, ConcurrentHandOversAllArrive) {
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  std::vector<std::string> links;
  first->listen([&](Handover h) { links.push_back(h.args.at(1)); });
  std::vector<std::future<bool>> senders;
  for (int i = 0; i < 5; ++i)
    senders.push_back(std::async(std::launch::async, [&, i] {
      return hand_over(dir_, kId, "", {"q", "quillet://x/" + std::to_string(i)});
    }));
  ASSERT_TRUE(spin_until([&] { return links.size() == 5; }));
  for (auto& s : senders) {
    // Each sender's answer needs the main context, so it is iterated while waiting on each future
    // in turn.
    while (s.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(s.get());
  }
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<std::string>{"quillet://x/0", "quillet://x/1", "quillet://x/2", "quillet://x/3",
                                             "quillet://x/4"}));
}

TEST_F(SingleInstance, WaitsForAnEndpointThatComesLate) {
  // The first instance has the lock but no endpoint yet.
  auto sent = std::async(std::launch::async, [&] { return hand_over(dir_, kId, "", {"q"}); });
  // The pause lets hand_over find the lock still free and begin searching before the claim exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  int calls = 0;
  first->listen([&](Handover) { ++calls; });
  ASSERT_TRUE(spin_until([&] { return calls == 1; }));
  spin_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(sent.get());
}

TEST_F(SingleInstance, GivesUpWhenNobodyListensOrAnswers) {
  // Nothing to connect to: a few searches, then give up.
  EXPECT_FALSE(hand_over(dir_, kId, "", {"q"}, {3, 5, 100}));

  // An endpoint that takes the connection but never answers.
  int fd = bound_socket(endpoint_path(dir_, dir_, kId));
  ASSERT_GE(fd, 0);
  // The lock file holds the endpoint's path, so writing it points hand_over at the silent socket.
  std::ofstream(dir_ + "/" + instance_names(kId).lock) << endpoint_path(dir_, dir_, kId);
  EXPECT_FALSE(hand_over(dir_, kId, "", {"q"}, {3, 5, 200}));
  close(fd);
}

TEST_F(SingleInstance, AStartTakesOverFromAnInstanceOnItsWayOut) {
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  int calls = 0;
  first->listen([&](Handover) { ++calls; });
  first->close_endpoint();
  // It takes no hand-over now, yet still holds the lock.
  EXPECT_FALSE(fs::exists(endpoint_path(dir_, dir_, kId)));
  // With the endpoint closed, a hand-over fails, yet the lock is still held, so a claim fails as
  // well.
  EXPECT_FALSE(hand_over(dir_, kId, "", {"q"}, {3, 5, 100}));
  EXPECT_FALSE(claim_instance(dir_, dir_, kId));

  // This start waits up to 30 seconds for the holder to end and then claims the lock.
  auto next = std::async(std::launch::async, [&] {
    return claim_or_hand_over(dir_, dir_, kId, "", {"q"}, std::chrono::seconds(30), {3, 5, 100});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Dropping the old holder releases the lock, which lets the waiting start claim it.
  first.reset();
  auto taken = next.get();
  ASSERT_TRUE(taken);
  // The start took over rather than handing over, so the old callback never ran.
  EXPECT_EQ(calls, 0);

  // The new first instance takes hand-overs at the endpoint.
  taken->listen([&](Handover) { ++calls; });
  auto handed = std::async(std::launch::async,
                           [&] { return claim_or_hand_over(dir_, dir_, kId, "", {"q"}, std::chrono::seconds(30)); });
  ASSERT_TRUE(spin_until([&] { return calls == 1; }));
  // This start found a live holder and handed over, so it claims nothing and yields an empty
  // result.
  EXPECT_FALSE(handed.get());
}

TEST_F(SingleInstance, AStartGivesUpOnAnInstanceThatDoesNotEnd) {
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  first->close_endpoint();
  // The holder never ends, so the start gives up after 300 ms with no claim.
  EXPECT_FALSE(claim_or_hand_over(dir_, dir_, kId, "", {"q"}, std::chrono::milliseconds(300), {3, 5, 100}));
}

TEST_F(SingleInstance, StaleEndpointIsReplaced) {
  // A crashed first instance leaves its endpoint behind, bound to nobody.
  std::string path = endpoint_path(dir_, dir_, kId);
  int fd = bound_socket(path);
  ASSERT_GE(fd, 0);
  // Closing the listener leaves the socket file on disk with no one accepting on it.
  close(fd);
  ASSERT_TRUE(fs::exists(path));

  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  int calls = 0;
  first->listen([&](Handover) { ++calls; });
  auto sent = std::async(std::launch::async, [&] { return hand_over(dir_, kId, "", {"q"}); });
  ASSERT_TRUE(spin_until([&] { return calls == 1; }));
}

TEST_F(SingleInstance, BadFramesAreDroppedAndTheEndpointKeepsWorking) {
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  std::vector<Handover> got;
  first->listen([&](Handover h) { got.push_back(std::move(h)); });

  auto ready = [](std::future<std::string>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  struct Case {
    std::string bytes;
    std::string answer;
  };
  // Each malformed frame makes the server close without answering. A frame with an unknown tag
  // gets the one-byte answer but is not delivered.
  const Case cases[] = {
      {"\x07\x06\0\0\0\0\0\0\xFF\xFF\xFF\xFF"s, ""},       // announces 4 GiB
      {encode_frame(1543, "D\0p"s).substr(0, 14), ""},     // cut short
      {"garbage"s, ""},                                    // not even a header
      {encode_frame(1543, "D") + "extra", ""},             // more than announced
      {encode_frame(1544, "D\0p\0quillet://x"s), "\x01"},  // unknown tag: answered, ignored
  };
  for (const auto& c : cases) {
    auto client = raw_client(c.bytes);
    ASSERT_TRUE(spin_until([&] { return ready(client); }));
    EXPECT_EQ(client.get(), c.answer);
  }
  // No case reached the callback, and the endpoint is still answering for the frame below.
  EXPECT_TRUE(got.empty());

  auto client = raw_client(encode_frame(1542, "D|p|quillet://y\0junk"s));
  ASSERT_TRUE(spin_until([&] { return ready(client); }));
  EXPECT_EQ(client.get(), "\x01");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Handover{"D", {"p", "quillet://y"}}));
}

TEST_F(SingleInstance, RefusesOtherUsers) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto first = claim_instance(dir_, dir_, kId);
  ASSERT_TRUE(first);
  int calls = 0;
  first->listen([&](Handover) { ++calls; });
  // Open the way so that only the credentials check stands between them.
  chmod(dir_.c_str(), 0777);
  chmod(first->socket_path().c_str(), 0777);

  pid_t child = fork();
  if (child == 0) {
    // Exit status 2 marks a child that could not change its ids, and 3 one that could not connect.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = connect_to(first->socket_path());
    if (fd < 0) _exit(3);
    std::string frame = encode_frame(1543, "D\0p\0quillet://evil"s);
    // The first instance may already have closed the connection: a plain
    // write would then end this child by SIGPIPE instead of failing.
    (void)!send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char c;
    _exit(read(fd, &c, 1) == 1 ? 4 : 0);  // no answer: the connection was closed
  }
  int status = 0;
  // WNOHANG keeps this loop spinning the main context, so the holder can serve and close the
  // child's connection meanwhile.
  spin_until([&] { return waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 means the child read no answer byte; 4 would mean it got one.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(calls, 0);
}

TEST_F(SingleInstance, WorkingDirectory) {
  char buf[4096];
  ASSERT_TRUE(getcwd(buf, sizeof buf));
  // current_directory has to match getcwd for the test process.
  EXPECT_EQ(current_directory(), buf);
}
