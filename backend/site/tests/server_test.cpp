// The listener over a real folder on a free loopback port.
#include "server.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "route.h"

namespace quillet::site {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// Body of version.json; the HEAD test compares Content-Length with its size.
const std::string kStamp = R"({"version":"0.4.0","build":"1765580000000"})";
constexpr const char* kBackend = "http://127.0.0.1:54321";
// Per-address connection cap passed to the server in Limits; the cap test opens exactly this many
// idle connections before expecting a 503.
constexpr std::size_t kPerAddress = 4;

// Creates the parent folders first. The stream is a temporary, so the file is flushed and closed
// before put returns.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class SiteServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id and test name so parallel runs cannot share a folder; remove_all clears
    // what an earlier run left behind.
    base_ = fs::temp_directory_path() / ("quillet-site-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "dist";
    put(root_ / "index.html", "<!doctype html><title>Quillet</title>");
    put(root_ / "version.json", kStamp);
    put(root_ / "manifest.webmanifest", R"({"name":"Quillet"})");
    put(root_ / "assets/index-B2x9.js", "console.log(1)");
    // The secret and the download folder sit beside dist, outside the served root.
    put(base_ / "outside.txt", "secret");
    put(base_ / "downloads/latest.json", R"({"version":"0.5.0"})");
    // leak.txt inside the root is a link to the secret outside it; the routing test expects it to
    // answer 404.
    fs::create_symlink(base_ / "outside.txt", root_ / "leak.txt");
    // Port 0 takes a free loopback port, read back later through endpoint().
    server_ = std::make_unique<Server>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), root_,
                                       Options{base_ / "downloads", kBackend, {1000, kPerAddress}});
    // The server's loop runs on its own thread so the blocking clients below, each on a private
    // io_context, can talk to it.
    thread_ = std::thread([this] { io_.run(); });
  }
  // The server is stopped, then the loop thread is stopped and joined, and only then is the Server
  // destroyed and the folder removed, so the Server is not torn down while its thread still runs.
  void TearDown() override {
    server_->stop();
    io_.stop();
    thread_.join();
    server_.reset();
    fs::remove_all(base_);
  }

  // Sends `raw` as it is on a new connection and reads one answer.
  http::response<http::string_body> send_raw(const std::string& raw) {
    // A fresh connection per call, so a kept-alive connection never carries one answer into the
    // next call.
    asio::io_context io;
    beast::tcp_stream s(io);
    s.connect(server_->endpoint());
    asio::write(s, asio::buffer(raw));
    beast::flat_buffer buf;
    http::response_parser<http::string_body> p;
    p.body_limit(64 * 1024 * 1024);
    http::read(s, buf, p);
    return p.release();
  }

  http::response<http::string_body> fetch(http::verb method, const std::string& target) {
    asio::io_context io;
    beast::tcp_stream s(io);
    s.connect(server_->endpoint());
    http::request<http::empty_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(s, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> p;
    // A HEAD answer announces Content-Length but sends no body; without skip the read would wait
    // for those bytes.
    p.skip(method == http::verb::head);
    http::read(s, buf, p);
    return p.release();
  }

  fs::path base_, root_;
  asio::io_context io_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(SiteServer, ServesTheBuildByTheRule) {
  struct Case {
    const char* target;
    unsigned status;
    const char* type;
    const char* cache;
    const char* body;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "no-store", "<!doctype html><title>Quillet</title>"},
      {"/lists/7?x=1", 200, "text/html; charset=utf-8", "no-store", "<!doctype html><title>Quillet</title>"},
      {"/version.json", 200, "application/json", "no-store", kStamp.c_str()},
      {"/manifest.webmanifest", 200, "application/manifest+json", "no-cache", R"({"name":"Quillet"})"},
      {"/assets/index-B2x9.js", 200, "text/javascript; charset=utf-8", "public, max-age=31536000, immutable",
       "console.log(1)"},
      {"/assets/index-GONE.js", 404, "text/plain; charset=utf-8", "no-store", "Not found\n"},
      {"/leak.txt", 404, "text/plain; charset=utf-8", "no-store", "Not found\n"},
      {"/%2e%2e/outside.txt", 400, "text/plain; charset=utf-8", "no-store", "Bad request\n"},
  };
  // Every answer, 404 and 400 included, must carry nosniff, DENY framing, the referrer policy and
  // the policy built from kBackend, and none outside /downloads/ may name an allowed origin.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto res = fetch(http::verb::get, c.target);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res[http::field::content_type], c.type);
    EXPECT_EQ(res[http::field::cache_control], c.cache);
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(res.body(), c.body);
    EXPECT_EQ(res[http::field::access_control_allow_origin], "");
    EXPECT_EQ(res["Content-Security-Policy"], content_security_policy(kBackend));
    EXPECT_EQ(res["X-Frame-Options"], "DENY");
    EXPECT_EQ(res["Referrer-Policy"], "strict-origin-when-cross-origin");
  }
}

// Only the download folder answers with Access-Control-Allow-Origin: * and no-store.
TEST_F(SiteServer, ServesTheDownloadFolderToAnyOrigin) {
  const auto res = fetch(http::verb::get, "/downloads/latest.json?t=5");
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), R"({"version":"0.5.0"})");
  EXPECT_EQ(res[http::field::access_control_allow_origin], "*");
  EXPECT_EQ(res[http::field::cache_control], "no-store");
  // Outside the download folder, relative to it, nothing is served.
  EXPECT_EQ(fetch(http::verb::get, "/downloads/outside.txt").result_int(), 404u);
}

// HEAD reports the length a GET would send, kStamp's size, with an empty body.
TEST_F(SiteServer, HeadSendsTheLengthWithoutTheBody) {
  const auto res = fetch(http::verb::head, "/version.json");
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[http::field::content_length], std::to_string(kStamp.size()));
  EXPECT_TRUE(res.body().empty());
}

// A write is refused with 405, and Allow lists the only two methods served.
TEST_F(SiteServer, RefusesWritesAndNamesTheAllowedMethods) {
  const auto res = fetch(http::verb::post, "/");
  EXPECT_EQ(res.result_int(), 405u);
  EXPECT_EQ(res[http::field::allow], "GET, HEAD");
}

TEST_F(SiteServer, AnswersRequestsItCannotServeWithA4xxNotASilentClose) {
  struct Case {
    std::string raw;
    unsigned status;
  };
  // Each raw request breaks a rule the server checks before routing: any body, by Content-Length
  // or chunked, gets 413; text that is not HTTP gets 400; a 70 KiB header gets 431.
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413},
      {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413},
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 40));
    const auto res = send_raw(c.raw);
    EXPECT_EQ(res.result_int(), c.status);
    // Every such answer is plain text and says the connection will close.
    EXPECT_FALSE(res.keep_alive());
    EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  }
}

TEST_F(SiteServer, StreamsALargeFileWhole) {
  // 24 MiB plus 7 bytes of a repeating alphabet, so a missing or shifted stretch of bytes changes
  // the body.
  std::string big(24 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  put(root_ / "assets/big-1.js", big);
  const auto res = fetch(http::verb::get, "/assets/big-1.js");
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[http::field::content_length], std::to_string(big.size()));
  // Compared through EXPECT_TRUE so a failure does not print two 24 MiB strings.
  EXPECT_TRUE(res.body() == big);
}

TEST_F(SiteServer, RefusesConnectionsPastTheCapOfAnAddressAndAdmitsAgainOnceOneCloses) {
  asio::io_context io;
  std::vector<std::unique_ptr<beast::tcp_stream>> held;
  // These connections send nothing and stay open, filling the cap for 127.0.0.1.
  for (std::size_t i = 0; i < kPerAddress; ++i) {
    held.push_back(std::make_unique<beast::tcp_stream>(io));
    held.back()->connect(server_->endpoint());
  }
  const std::string request = "GET /version.json HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto refused = send_raw(request);
  EXPECT_EQ(refused.result_int(), 503u);
  EXPECT_EQ(refused[http::field::retry_after], "1");

  held.pop_back();
  // The server learns of the close when it reads; until then the place is still taken.
  unsigned status = 0;
  // Retries up to 200 times, 25 ms apart, about 5 s in all, before the expectation fails.
  for (int i = 0; i < 200 && status != 200; ++i) {
    status = send_raw(request).result_int();
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(status, 200u);
}

// Files written after start are served at once, and index.html's new content replaces the old
// without a restart.
TEST_F(SiteServer, PicksUpARebuildWithoutARestart) {
  put(root_ / "assets/index-NEW.js", "console.log(2)");
  put(root_ / "index.html", "<!doctype html><title>New</title>");
  EXPECT_EQ(fetch(http::verb::get, "/assets/index-NEW.js").body(), "console.log(2)");
  EXPECT_EQ(fetch(http::verb::get, "/").body(), "<!doctype html><title>New</title>");
}

TEST(SiteServerStart, RefusesAFolderWithoutAPage) {
  asio::io_context io;
  const fs::path empty = fs::temp_directory_path() / ("quillet-site-empty-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  // Constructing over a folder without index.html must throw a runtime_error naming the missing
  // page; reaching the next line fails the test.
  try {
    Server s(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), empty);
    ADD_FAILURE() << "started without index.html";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no index.html"), std::string::npos) << e.what();
  }
  fs::remove_all(empty);
}

}  // namespace
}  // namespace quillet::site
