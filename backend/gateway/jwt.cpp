/*
 * Implements unpadded base64url, HMAC-SHA256 and SHA-256 over OpenSSL, and on them HS256 JSON Web
 * Tokens. jwt_sign builds header.payload.signature; jwt_verify checks shape, algorithm, signature
 * and expiry in that order, returning the first failure. resolve_token turns a bearer token into
 * an Identity, or an error code and message, and takes an empty token or the publishable key as
 * the anon role without verifying anything.
 */
#include "jwt.h"

#include <chrono>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace quillet::gateway {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Anything outside the alphabet, '=' padding included, gives -1, so padded input is refused.
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string base64url_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each 3 input bytes give 4 characters of 6 bits each.
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives 2 characters and two give 3, with no padding; e.g. 5 bytes give 4 + 3
  // = 7 characters.
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    unsigned v = (unsigned char)in[i] << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (rest == 2) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view in) {
  // A length of 1 modulo 4 cannot come from the encoder, since one leftover character holds under
  // a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = decode_char(c);
    if (v < 0) return std::nullopt;
    // Only the low bits matter; bits never exceeds 13, so the shift never loses bits still to be
    // emitted.
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, otherwise two texts would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), md,
       &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret) {
  // Built once; the header text never varies.
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

JwtResult jwt_verify(std::string_view token, std::string_view secret, std::int64_t now) {
  JwtResult r;
  auto d1 = token.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  // Exactly two dots: fewer or more is malformed.
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    r.error = JwtError::malformed;
    return r;
  }
  auto header_text = base64url_decode(token.substr(0, d1));
  auto payload_text = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  auto signature = base64url_decode(token.substr(d2 + 1));
  if (!header_text || !payload_text || !signature) {
    r.error = JwtError::malformed;
    return r;
  }
  // With exceptions off, bad JSON parses to a discarded value, which is not an object and so is
  // reported as malformed.
  auto header = nlohmann::json::parse(*header_text, nullptr, false);
  auto payload = nlohmann::json::parse(*payload_text, nullptr, false);
  if (!header.is_object() || !payload.is_object()) {
    r.error = JwtError::malformed;
    return r;
  }
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || *alg != "HS256") {
    r.error = JwtError::bad_algorithm;
    return r;
  }
  // The MAC is taken over the received text up to the second dot, not over re-encoded JSON, so the
  // exact bytes sent are what is checked.
  std::string expected = hmac_sha256(secret, token.substr(0, d2));
  // CRYPTO_memcmp compares in time independent of where the bytes differ.
  if (signature->size() != expected.size() || CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    r.error = JwtError::bad_signature;
    return r;
  }
  auto exp = payload.find("exp");
  // exp must be a number strictly greater than now; exp equal to now already counts as expired.
  if (exp == payload.end() || !exp->is_number() || exp->get<double>() <= double(now)) {
    r.error = JwtError::expired;
    return r;
  }
  r.claims = std::move(payload);
  // The raw payload text is kept so resolve_token can pass it on as claims_json.
  r.payload = std::move(*payload_text);
  return r;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

IdentityResult resolve_token(std::string_view token, const Config& cfg, std::int64_t now) {
  IdentityResult out;
  if (token.empty() || token == cfg.publishable_key) {
    Identity id;
    id.role = "anon";
    id.claims_json = R"({"role":"anon"})";
    out.identity = std::move(id);
    return out;
  }
  JwtResult v = jwt_verify(token, cfg.jwt_secret, now);
  if (!v.ok()) {
    // Expiry gets PGRST303; every other failure gets PGRST301, with a message naming the cause.
    out.code = v.error == JwtError::expired ? "PGRST303" : "PGRST301";
    switch (v.error) {
      case JwtError::expired:
        out.message = "JWT expired";
        break;
      case JwtError::bad_signature:
        out.message = "JWSInvalidSignature";
        break;
      case JwtError::bad_algorithm:
        out.message = "Wrong or unsupported encoding algorithm";
        break;
      default:
        out.message = "Expected 3 parts in JWT; got something else";
        break;
    }
    return out;
  }
  const auto& c = v.claims;
  auto text = [&](const char* k) {
    auto it = c.find(k);
    return it != c.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Identity id;
  id.role = text("role");
  // A missing or non-string role reads as empty and is refused like any role other than these two.
  if (id.role != "anon" && id.role != "authenticated") {
    out.code = "PGRST301";
    out.message = "JWT role is not allowed";
    return out;
  }
  id.sub = text("sub");
  // An anon token may lack a subject; an authenticated one may not.
  if (id.role == "authenticated" && id.sub.empty()) {
    out.code = "PGRST301";
    out.message = "JWT has no subject";
    return out;
  }
  id.email = text("email");
  id.session_id = text("session_id");
  // jwt_verify already guaranteed a numeric exp; a fractional value is truncated here.
  id.exp = c["exp"].get<std::int64_t>();
  id.claims_json = std::move(v.payload);
  out.identity = std::move(id);
  return out;
}

}  // namespace quillet::gateway
