/*
 * Parses absolute URLs of non-special schemes without a base, following the URL Standard's state
 * machine, and serializes them back. parse_url cleans the input, reads and lower-cases the scheme,
 * then handles one character per pass, with a state enum deciding where each character goes into
 * the Url. Host text goes through parse_opaque_host, which reserializes a bracketed IPv6 address
 * through parse_ipv6 and serialize_ipv6 or percent-encodes an opaque host. Url::href joins the
 * fields again, and the round-trip test expects its output to parse back to the same text.
 */
#include "url.h"

#include <array>
#include <cstdio>

#include "assets/paths.h"

namespace quillet::commands {

namespace {

// Folding with 0x20 maps only upper-case letters into 'a'..'z'; '@' becomes '`' and bytes from
// 0x80 stay above the range.
bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
int hex_value(unsigned char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The percent-encode sets, over ASCII; every byte above 0x7E is encoded in all of them.
enum class Set { C0, Fragment, Query, Path, Userinfo };

// Through fallthrough Userinfo includes Path and Path includes Query, while Fragment stands apart:
// a backquote is encoded in a path or fragment but kept in a query.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::Userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|') return true;
      [[fallthrough]];
    case Set::Path:
      if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
      [[fallthrough]];
    case Set::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::C0:
      return false;
  }
  return false;
}

void encode_into(std::string& out, unsigned char c, Set set) {
  if (in_set(c, set)) {
    char buf[4];
    // 0x7F becomes %7F; four bytes hold the three characters and the terminator.
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += buf;
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// '%' is absent, so existing escapes in a host pass through, as in h%41.
bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x |= 0x20;
    if (y >= 'A' && y <= 'Z') y |= 0x20;
    if (x != y) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") || equals_ascii_ci(s, "%2e%2e");
}

// compress holds the piece index just after "::"; once the text is read, the pieces written from
// there on move to the end, leaving zeros in the gap.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    // Digits followed by a dot start an embedded IPv4 address: rewind and reread them as decimal;
    // its two pieces must start no later than piece 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          int number = at(p) - '0';
          // No leading zero and no part above 255.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For 1::2 the text fills pieces 0 and 2 with compress 2 and piece 3, so one swap moves the 2
    // to index 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  // best_len starts at 1 so only runs of two or more zeros qualify, and the strict > keeps the
  // first of equal runs: [1,0,0,2,0,0,0,3] prints 1:0:0:2::3.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skipping of the compressed run stops at the first nonzero piece.
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// The host parser with "is opaque" set: IPv6 in brackets, else an opaque host.
std::optional<std::string> parse_opaque_host(std::string_view in) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  std::string out;
  for (unsigned char c : in) {
    // Listed bytes reject the host; controls and bytes above 0x7E are percent-encoded, the rest
    // kept.
    if (forbidden_host_code_point(c)) return std::nullopt;
    encode_into(out, c, Set::C0);
  }
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "file" || s == "ws" || s == "wss" || s == "ftp";
}

std::optional<Url> parse_url(std::string_view raw) {
  // Input clean-up: leading and trailing C0 controls and spaces go, tabs and
  // newlines anywhere go.
  std::string text = assets::utf8_lossy(raw);
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string in;
  in.reserve(e - b);
  // Tabs and line breaks inside vanish too, so quil<TAB>let reads as quillet.
  for (size_t i = b; i < e; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') in.push_back(text[i]);

  Url url;
  const size_t n = in.size();
  // Past the end at() gives -1, which every state takes as end of input.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  // Scheme.
  size_t p = 0;
  if (!is_alpha(static_cast<unsigned char>(at(p) < 0 ? 0 : at(p)))) return std::nullopt;
  while (p < n && (is_alpha(in[p]) || is_digit(in[p]) || in[p] == '+' || in[p] == '-' || in[p] == '.')) {
    char c = in[p];
    url.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
    ++p;
  }
  if (at(p) != ':') return std::nullopt;  // no scheme and no base
  // Compared after lower-casing, so HTTPS: is refused too.
  if (is_special_scheme(url.scheme)) return std::nullopt;
  ++p;

  enum class State { Authority, Host, Port, PathStart, Path, OpaquePath, Query, Fragment };
  State state;
  if (at(p) == '/') {
    ++p;
    if (at(p) == '/') {
      ++p;
      state = State::Authority;
    } else {
      state = State::Path;  // path-or-authority saw a single "/"
    }
  } else {
    url.opaque_path = true;
    state = State::OpaquePath;
  }

  // "?" starts the query and "#" the fragment, from each of the path states.
  auto query_or_fragment = [&](int c) {
    if (c == '?') {
      url.query = "";
      state = State::Query;
    } else if (c == '#') {
      url.fragment = "";
      state = State::Fragment;
    } else {
      return false;
    }
    return true;
  };

  std::string buffer;
  bool at_sign_seen = false, password_token_seen = false, inside_brackets = false;
  // A state that decrements p makes the next state see the same character; the pass with c == -1
  // at p == n lets each state flush its buffer.
  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::Authority:
        if (c == '@') {
          // The earlier '@' belonged to the userinfo; the %40 prefixed here survives Userinfo
          // encoding, so a@b@h gives user a%40b.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char bc : buffer) {
            // Only the first colon overall splits user from password.
            if (bc == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, bc, Set::Userinfo);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#') {
          // A userinfo with no host after it fails.
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Rewinds so the loop's increment lands on the host's first character: in //u@h/ p goes
          // from '/' back to '@'.
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_opaque_host(buffer);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#') {
          --p;
          auto host = parse_opaque_host(buffer);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::Port:
        if (c != -1 && is_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == -1 || c == '/' || c == '?' || c == '#') {
          if (!buffer.empty()) {
            unsigned long value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<unsigned long>(d - '0');
              // Checking per digit stops long digit runs before overflow.
              if (value > 65535) return std::nullopt;
            }
            url.port = static_cast<uint16_t>(value);  // non-special schemes have no default port
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::PathStart:
        // A '/' is consumed here, any other character is reread in Path; at end of input segments
        // stay empty.
        if (!query_or_fragment(c) && c != -1) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (c == -1 || c == '/' || c == '?' || c == '#') {
          // Unless a '/' follows, a dot segment leaves an empty last segment so the path ends in
          // '/': /h/.. prints /h/.
          if (is_double_dot(buffer)) {
            if (!url.segments.empty()) url.segments.pop_back();
            if (c != '/') url.segments.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (c != '/') url.segments.emplace_back();
          } else {
            url.segments.push_back(buffer);
          }
          buffer.clear();
          query_or_fragment(c);
        } else {
          encode_into(buffer, static_cast<unsigned char>(c), Set::Path);
        }
        break;
      case State::OpaquePath:
        if (query_or_fragment(c)) break;
        // Literal except just before '?' or '#', where it becomes %20.
        if (c == ' ') {
          int next = at(p + 1);
          url.opaque += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != -1) {
          encode_into(url.opaque, static_cast<unsigned char>(c), Set::C0);
        }
        break;
      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != -1) {
          encode_into(*url.query, static_cast<unsigned char>(c), Set::Query);
        }
        break;
      case State::Fragment:
        // '#' is outside the Fragment set, so later ones stay literal.
        if (c != -1) encode_into(*url.fragment, static_cast<unsigned char>(c), Set::Fragment);
        break;
    }
    if (p >= n) break;  // a state that stepped back goes round again
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out.append(":").append(password);
      out += "@";
    }
    out += *host;
    if (port) out.append(":").append(std::to_string(*port));
  }
  if (opaque_path) {
    out += opaque;
  } else {
    // Without a host, a leading empty segment would print as // and reparse as an authority; /.
    // prevents that: quillet:/a/..//p gives segments "" and "p", printed as quillet:/.//p.
    if (!host && segments.size() > 1 && segments[0].empty()) out += "/.";
    for (const auto& s : segments) out.append("/").append(s);
  }
  if (query) out.append("?").append(*query);
  if (fragment) out.append("#").append(*fragment);
  return out;
}

}  // namespace quillet::commands
