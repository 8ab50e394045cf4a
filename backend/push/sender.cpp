/*
 * Turns one claimed push into a single encrypted, signed POST. Sender::send checks the endpoint
 * with parse_endpoint, resolves it once and vets every address with address_allowed. It then
 * encrypts the payload_json text with the subscription's keys, adds a VAPID header for the
 * target's origin, and posts to the first address. The resolver, poster and clock are injected so
 * tests can replace the network and time.
 */
#include "sender.h"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "base64url.h"
#include "ece.h"
#include "vapid.h"

namespace quillet::push {

namespace {

// The longest prefix of at most `n` bytes that ends on a character boundary.
std::string cut_utf8(const std::string& s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
  return s.substr(0, n);
}

std::string payload_of(const std::string& title, const std::string& body) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing, and
  // non-ASCII text stays unescaped.
  return nlohmann::json({{"title", title}, {"body", body}, {"tag", title}})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string payload_json(const std::string& title, const std::string& body) {
  std::string text = payload_of(title, body);
  // Halve the longer text until the message fits; both appear twice at most.
  std::string t = title, b = body;
  // The serialized size is what counts, and escaping can grow it far past the raw texts: a \x01
  // byte becomes six bytes and a quote two. The title also counts twice through the tag.
  while (text.size() > kMaxPlaintext) {
    if (t.size() >= b.size())
      t = cut_utf8(t, t.size() / 2);
    else
      b = cut_utf8(b, b.size() / 2);
    text = payload_of(t, b);
  }
  return text;
}

std::vector<boost::asio::ip::tcp::endpoint> resolve_system(const PushTarget& target) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::resolver resolver(ioc);
  std::vector<boost::asio::ip::tcp::endpoint> out;
  boost::system::error_code ec;
  // Lookup errors are ignored, which leaves an empty list that send reports as Failed.
  for (const auto& entry : resolver.resolve(target.host, target.port, ec)) out.push_back(entry.endpoint());
  return out;
}

// Only the key pointer is stored, so the key must outlive the Sender.
Sender::Sender(EVP_PKEY* key, SenderSettings settings, Resolve resolve, Post post, Clock clock)
    : key_(key),
      settings_(std::move(settings)),
      resolve_(std::move(resolve)),
      post_(std::move(post)),
      clock_(std::move(clock)) {}

Outcome Sender::send(const DuePush& push, std::string& detail) const {
  std::string why;
  auto target = parse_endpoint(push.endpoint, settings_.allow_loopback_http, why);
  if (!target) {
    detail = why;
    return Outcome::Refused;
  }
  // Every address the name has must be acceptable, and the one used is the
  // one checked: a second lookup could answer differently.
  auto addresses = resolve_(*target);
  if (addresses.empty()) {
    detail = "cannot resolve " + target->host;
    return Outcome::Failed;
  }
  // One disallowed address refuses the whole push, for example a name resolving to one public and
  // one private address.
  for (const auto& a : addresses) {
    if (!address_allowed(a.address(), settings_.allow_loopback_http) || (!target->tls && !a.address().is_loopback())) {
      detail = "endpoint " + target->host + " is not a public address";
      return Outcome::Refused;
    }
  }
  auto ua_public = base64url_decode(push.p256dh);
  auto auth = base64url_decode(push.auth);
  std::string body;
  try {
    if (!ua_public || !auth) throw std::invalid_argument("subscription keys are not base64url");
    body = encrypt_aes128gcm(*ua_public, *auth, payload_json(push.title, push.body));
  } catch (const std::invalid_argument& e) {
    detail = e.what();
    return Outcome::Refused;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
  PostRequest request;
  request.headers = {
      {"Authorization", vapid_authorization(key_, target->origin, settings_.contact, now + 12 * 3600)},
      {"Content-Encoding", "aes128gcm"},
      {"Content-Type", "application/octet-stream"},
      {"TTL", std::to_string(settings_.ttl.count())},
      {"Urgency", "high"},
  };
  request.body = std::move(body);
  // One attempt at one address: a retry could deliver the reminder twice.
  PostResult result = post_(*target, addresses.front(), request, settings_.deadlines);
  if (result.status >= 200 && result.status < 300) return Outcome::Sent;
  if (result.status == 404 || result.status == 410) return Outcome::Gone;
  // Status 0 means no HTTP answer arrived, so the poster's error text replaces a code. Redirects
  // and every other non-2xx status except 404 and 410 also end here.
  detail =
      result.status ? target->host + " answered " + std::to_string(result.status) : target->host + ": " + result.error;
  return Outcome::Failed;
}

}  // namespace quillet::push
