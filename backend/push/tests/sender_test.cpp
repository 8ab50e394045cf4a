// Where pushes may go, what they carry, and how the push service's answers
// are read: the sender against a fake network, and the poster against small
// loopback servers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "base64url.h"
#include "browser.h"
#include "ec_key.h"
#include "ece.h"
#include "http_post.h"
#include "sender.h"
#include "target.h"
#include "vapid.h"

namespace quillet::push {
namespace {

namespace ip = boost::asio::ip;

// A null origin means the URL must be refused with a reason set; otherwise every field is
// compared.
TEST(PushTarget, ParsesOnlyPlainHttpsAddresses) {
  struct Case {
    const char* url;
    bool loopback_http;
    const char* origin;  // nullptr: refused
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {"https://fcm.example.com/wp/abc?x=1", false, "https://fcm.example.com", "fcm.example.com", "443", "/wp/abc?x=1"},
      {"https://push.example:8443/a#frag", false, "https://push.example:8443", "push.example", "8443", "/a"},
      {"https://push.example", false, "https://push.example", "push.example", "443", "/"},
      {"https://[2001:db8::1]/p", false, "https://[2001:db8::1]", "2001:db8::1", "443", "/p"},
      {"http://127.0.0.1:9000/push/1", true, "http://127.0.0.1:9000", "127.0.0.1", "9000", "/push/1"},
      {"http://127.0.0.1:9000/push/1", false, nullptr, "", "", ""},
      {"ftp://push.example/", false, nullptr, "", "", ""},
      {"https://user:pw@push.example/", false, nullptr, "", "", ""},
      {"https://push.example:0/", false, nullptr, "", "", ""},
      {"https://push.example:99999/", false, nullptr, "", "", ""},
      {"https://push.example:44x/", false, nullptr, "", "", ""},
      {"https:///nohost", false, nullptr, "", "", ""},
      {"https://push.example/a b", false, nullptr, "", "", ""},
      {"https://push.example/\r\nX-Injected: 1", false, nullptr, "", "", ""},
  };
  for (const auto& c : cases) {
    std::string why;
    auto t = parse_endpoint(c.url, c.loopback_http, why);
    if (!c.origin) {
      EXPECT_FALSE(t) << c.url;
      EXPECT_FALSE(why.empty()) << c.url;
      continue;
    }
    ASSERT_TRUE(t) << c.url << ": " << why;
    EXPECT_EQ(t->origin, c.origin);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->path, c.path);
  }
  std::string why;
  // The prefix plus 2048 characters exceeds kMaxEndpointLength, so the length check alone refuses
  // it.
  EXPECT_FALSE(parse_endpoint("https://p.example/" + std::string(kMaxEndpointLength, 'a'), false, why));
}

TEST(PushTarget, RefusesPrivateAndSpecialNetworks) {
  struct Case {
    const char* address;
    bool allowed;
    bool allowed_with_loopback;
  } cases[] = {
      {"93.184.216.34", true, true},
      {"2606:4700::6810:84e5", true, true},
      {"127.0.0.1", false, true},
      {"127.8.9.10", false, true},
      {"::1", false, true},
      {"::ffff:127.0.0.1", false, true},
      {"10.1.2.3", false, false},
      {"172.16.0.1", false, false},
      {"172.31.255.255", false, false},
      {"172.32.0.1", true, true},
      {"192.168.1.1", false, false},
      {"169.254.169.254", false, false},
      {"100.64.0.1", false, false},
      {"0.0.0.0", false, false},
      {"224.0.0.1", false, false},
      {"255.255.255.255", false, false},
      {"::", false, false},
      {"fe80::1", false, false},
      {"fd00::1", false, false},
      {"ff02::1", false, false},
      {"::ffff:10.0.0.1", false, false},
      {"::ffff:169.254.169.254", false, false},
      {"64:ff9b::a9fe:a9fe", false, false},
      {"::10.0.0.1", false, false},
  };
  // Every address is judged twice. The two columns differ only for loopback forms, including IPv4
  // loopback wrapped in IPv6.
  for (const auto& c : cases) {
    auto a = ip::make_address(c.address);
    EXPECT_EQ(address_allowed(a, false), c.allowed) << c.address;
    EXPECT_EQ(address_allowed(a, true), c.allowed_with_loopback) << c.address << " (loopback allowed)";
  }
}

TEST(PushPayload, CarriesTitleBodyAndTagAndAlwaysFitsOnePush) {
  EXPECT_EQ(nlohmann::json::parse(payload_json("Pay rent", "Reminder · Home")),
            nlohmann::json({{"title", "Pay rent"}, {"body", "Reminder · Home"}, {"tag", "Pay rent"}}));
  std::string greek;
  for (int i = 0; i < 3000; ++i) greek += "α";
  // The three oversized inputs grow in different ways: two-byte characters, control bytes that
  // JSON escapes to six bytes, and quotes escaped to two.
  for (const auto& [title, body] : std::vector<std::pair<std::string, std::string>>{
           {greek, "Reminder"}, {std::string(10000, '\x01'), "Reminder · x"}, {"t", std::string(9000, '"')}}) {
    std::string text = payload_json(title, body);
    EXPECT_LE(text.size(), kMaxPlaintext);
    auto json = nlohmann::json::parse(text);  // still valid: cut on a character boundary
    EXPECT_EQ(json["title"], json["tag"]);
    // The title must keep at least one character after halving.
    EXPECT_FALSE(json["title"].get<std::string>().empty());
  }
}

// A subscription as a browser makes it, and what the fake network saw.
struct Browser {
  // Each Browser gets a fresh key pair. The 16-byte auth secret is raw here, and push() sends it
  // base64url encoded.
  Pkey key = generate_p256();
  std::string auth = "0123456789abcdef";
  DuePush push(const std::string& endpoint) const {
    // Fields follow DuePush's order: task, due time, endpoint, the two keys, title, body, user.
    return {"t1",
            "2026-12-05T10:00:00.000Z",
            endpoint,
            base64url_encode(public_point(key.get())),
            base64url_encode(auth),
            "Pay rent",
            "Reminder · Home",
            "u1"};
  }
};

struct Network {
  // The default network has one public address and answers 201.
  std::vector<std::string> addresses = {"93.184.216.34"};
  int status = 201;
  std::vector<std::pair<PushTarget, PostRequest>> posts;

  Resolve resolver() {
    return [this](const PushTarget& t) {
      std::vector<ip::tcp::endpoint> out;
      // Each configured address gets the target's port, so the resolver works for any parsed
      // endpoint.
      for (const auto& a : addresses) out.emplace_back(ip::make_address(a), std::uint16_t(std::stoi(t.port)));
      return out;
    };
  }
  Post poster() {
    return [this](const PushTarget& t, const ip::tcp::endpoint&, const PostRequest& r, Deadlines) {
      posts.emplace_back(t, r);
      // A status of 0 mimics a post that got no answer, with the error text send puts into detail.
      return status ? PostResult{status, {}} : PostResult{0, "timed out"};
    };
  }
};

std::string header(const PostRequest& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  // Returns empty when the header is absent, so a missing header fails the comparison rather than
  // the run.
  return "";
}

TEST(PushSender, SendsAnEncryptedSignedMessageTheBrowserCanRead) {
  Pkey server_key = generate_p256();
  Browser browser;
  Network net;
  // A fixed clock makes the token's exp predictable.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // Default settings, so the TTL header must carry the 43200-second default.
  Sender sender(server_key.get(), {}, net.resolver(), net.poster(), [now] { return now; });
  std::string detail;
  ASSERT_EQ(sender.send(browser.push("https://push.example.net/sub/1"), detail), Outcome::Sent) << detail;
  ASSERT_EQ(net.posts.size(), 1u);
  const auto& [target, request] = net.posts[0];
  EXPECT_EQ(target.path, "/sub/1");
  EXPECT_EQ(header(request, "Content-Encoding"), "aes128gcm");
  EXPECT_EQ(header(request, "TTL"), "43200");
  // Reading the body back with the browser's private key and auth secret shows it was encrypted to
  // this subscription.
  EXPECT_EQ(nlohmann::json::parse(decrypt_as_browser(request.body, browser.key.get(), browser.auth)),
            nlohmann::json({{"title", "Pay rent"}, {"body", "Reminder · Home"}, {"tag", "Pay rent"}}));

  // The token names the push service's origin and verifies with the published key.
  std::string auth = header(request, "Authorization");
  std::size_t k = auth.find(", k=");
  // Same layout as in the VAPID test: 8 skips "vapid t=", and k + 4 skips ", k=".
  std::string token = auth.substr(8, k - 8);
  EXPECT_EQ(auth.substr(k + 4), base64url_encode(public_point(server_key.get())));
  std::size_t dot1 = token.find('.'), dot2 = token.rfind('.');
  auto claims = nlohmann::json::parse(*base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1)));
  EXPECT_EQ(claims["aud"], "https://push.example.net");
  // Twelve hours after the fixed clock.
  EXPECT_EQ(claims["exp"], 1'800'000'000 + 12 * 3600);
  EXPECT_TRUE(es256_verify(server_key.get(), token.substr(0, dot2), *base64url_decode(token.substr(dot2 + 1))));
}

TEST(PushSender, ReadsThePushServicesAnswers) {
  struct Case {
    int status;
    Outcome outcome;
  } cases[] = {{201, Outcome::Sent},   {202, Outcome::Sent},   {404, Outcome::Gone},   {410, Outcome::Gone},
               {400, Outcome::Failed}, {413, Outcome::Failed}, {429, Outcome::Failed}, {500, Outcome::Failed},
               {301, Outcome::Failed}, {0, Outcome::Failed}};
  Pkey key = generate_p256();
  Browser browser;
  // A fresh Network per case keeps the post count to that case alone. A redirect (301) and no
  // answer (0) are failures like any other status.
  for (const auto& c : cases) {
    Network net;
    net.status = c.status;
    Sender sender(key.get(), {}, net.resolver(), net.poster());
    std::string detail;
    EXPECT_EQ(sender.send(browser.push("https://push.example.net/s"), detail), c.outcome) << c.status;
    EXPECT_EQ(net.posts.size(), 1u) << "one attempt only, for " << c.status;
  }
}

TEST(PushSender, RefusesUnsafeTargetsAndBrokenSubscriptionsWithoutPosting) {
  Pkey key = generate_p256();
  Browser browser;
  struct Case {
    const char* what;
    std::string endpoint;
    std::vector<std::string> addresses;
    bool loopback_http;
    std::string p256dh, auth;
  } cases[] = {
      {"plain http", "http://push.example/s", {"93.184.216.34"}, false, "", ""},
      {"a name pointing inside", "https://push.example/s", {"10.0.0.7"}, false, "", ""},
      {"one of several addresses inside", "https://push.example/s", {"93.184.216.34", "192.168.0.1"}, false, "", ""},
      {"cloud metadata", "https://169.254.169.254/latest", {"169.254.169.254"}, false, "", ""},
      {"loopback without the test setting", "https://localhost:9/s", {"127.0.0.1"}, false, "", ""},
      {"http to a non-loopback address in tests", "http://push.example/s", {"93.184.216.34"}, true, "", ""},
      {"a key that is no point", "https://push.example/s", {"93.184.216.34"}, false, "AAAA", ""},
      {"a key that is not base64url", "https://push.example/s", {"93.184.216.34"}, false, "###", ""},
      {"a short secret", "https://push.example/s", {"93.184.216.34"}, false, "", "c2hvcnQ"},
  };
  // An empty p256dh or auth in a case keeps the browser's valid key, so each case breaks one thing
  // only.
  for (const auto& c : cases) {
    Network net;
    net.addresses = c.addresses;
    SenderSettings settings;
    settings.allow_loopback_http = c.loopback_http;
    Sender sender(key.get(), settings, net.resolver(), net.poster());
    DuePush push = browser.push(c.endpoint);
    if (!c.p256dh.empty()) push.p256dh = c.p256dh;
    if (!c.auth.empty()) push.auth = c.auth;
    std::string detail;
    EXPECT_EQ(sender.send(push, detail), Outcome::Refused) << c.what;
    // Refusal must come before any post is made.
    EXPECT_TRUE(net.posts.empty()) << c.what;
    // The detail text must not echo the subscription's public key.
    EXPECT_EQ(detail.find(push.p256dh), std::string::npos) << "keys stay out of the log: " << c.what;
  }
  // With the test setting, loopback http is allowed.
  Network net;
  // The same send accepts plain http once the only address is loopback and the setting is on.
  net.addresses = {"127.0.0.1"};
  SenderSettings settings;
  settings.allow_loopback_http = true;
  std::string detail;
  EXPECT_EQ(
      Sender(key.get(), settings, net.resolver(), net.poster()).send(browser.push("http://127.0.0.1:9/s"), detail),
      Outcome::Sent);
}

// A loopback server that answers each connection with `reply` (after reading
// the request's head), or holds it open without a word when `reply` is empty.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string reply) : reply_(std::move(reply)) {
    acceptor_.open(ip::tcp::v4());
    // Port 0 lets the system pick a free port, read back through endpoint().
    acceptor_.bind({ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    // Serves a single connection. It reads up to the blank line that ends the request head,
    // answers if it has a reply, then holds the socket open until destruction.
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      ip::tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec) return;
      boost::asio::streambuf buf;
      boost::asio::read_until(s, buf, "\r\n\r\n", ec);
      request_ = std::string(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
      if (!reply_.empty()) boost::asio::write(s, boost::asio::buffer(reply_), ec);
      while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  }
  ~LoopbackServer() {
    // Setting done_ lets the serving thread return, which closes its socket before join.
    done_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  // The request head the server read, compared after the post returns.
  std::string request_;

 private:
  boost::asio::io_context ioc_;
  ip::tcp::acceptor acceptor_{ioc_};
  std::string reply_;
  // Atomic because the destructor writes it while the serving thread polls it.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(PushPoster, ReadsTheStatusWithinTheDeadlineAndCapsTheAnswer) {
  std::string why;
  // Builds a loopback http target for the server's port, which parses only because the test
  // setting is passed.
  auto target_for = [&](const LoopbackServer& s) {
    return *parse_endpoint("http://127.0.0.1:" + std::to_string(s.endpoint().port()) + "/push/1", true, why);
  };
  // Headers, then body; only the TTL header is set.
  PostRequest request{{{"TTL", "60"}}, "sealed"};
  {
    LoopbackServer server("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    // Default deadlines suffice when the server answers at once.
    auto r = post_once(target_for(server), server.endpoint(), request, Deadlines{});
    EXPECT_EQ(r.status, 201) << r.error;
    // The poster must put the target's path and the given headers on the wire.
    EXPECT_NE(server.request_.find("POST /push/1 HTTP/1.1"), std::string::npos);
    EXPECT_NE(server.request_.find("TTL: 60"), std::string::npos);
  }
  {
    LoopbackServer server("");  // never answers
    // With short deadlines the silent server yields status 0 and a timeout error instead of
    // hanging the test.
    auto r = post_once(target_for(server), server.endpoint(), request,
                       Deadlines{std::chrono::seconds(3), std::chrono::milliseconds(300)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "timed out");
  }
  {
    // A head of over 64 KiB must be abandoned rather than read, and is reported as status 0.
    LoopbackServer server("HTTP/1.1 201 Created\r\nX-Big: " + std::string(64 * 1024, 'x') + "\r\n\r\n");
    auto r = post_once(target_for(server), server.endpoint(), request, Deadlines{});
    EXPECT_EQ(r.status, 0) << "an oversized answer is not read";
  }
}

}  // namespace
}  // namespace quillet::push
