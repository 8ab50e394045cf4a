#include "auth_links.h"

#include <gtest/gtest.h>

using namespace quillet::gateway;

TEST(AuthLinks, RedirectsOnlyToTheSiteTheAppAndAllowedOrigins) {
  Config cfg;
  cfg.site_url = "http://127.0.0.1:1420";
  cfg.allowed_redirects = {"http://localhost:5173"};
  struct Case {
    const char* requested;
    const char* answer;
  } cases[] = {
      {"", "http://127.0.0.1:1420"},
      {"http://127.0.0.1:1420", "http://127.0.0.1:1420"},
      {"http://127.0.0.1:1420/?forgot=", "http://127.0.0.1:1420/?forgot="},
      {"quillet://auth-callback", "quillet://auth-callback"},
      {"quillet://auth-callback?x=1", "quillet://auth-callback?x=1"},
      {"http://localhost:5173/page#x", "http://localhost:5173/page#x"},
      // Look-alikes that only share a prefix.
      {"http://127.0.0.1:14200", "http://127.0.0.1:1420"},
      {"http://127.0.0.1:1420.evil.example/", "http://127.0.0.1:1420"},
      {"http://127.0.0.1:1420@evil.example/", "http://127.0.0.1:1420"},
      {"quillet://auth-callbackx", "http://127.0.0.1:1420"},
      {"http://localhost:51730", "http://127.0.0.1:1420"},
      {"https://evil.example/steal", "http://127.0.0.1:1420"},
  };
  for (const auto& c : cases) {
    std::string requested = c.requested;
    EXPECT_EQ(safe_redirect(cfg, &requested), c.answer) << c.requested;
  }
  EXPECT_EQ(safe_redirect(cfg, nullptr), cfg.site_url);
}

TEST(AuthLinks, AddsTheQueryWhereThePageReadsIt) {
  struct Case {
    const char* base;
    const char* answer;
  } cases[] = {
      {"http://127.0.0.1:1420", "http://127.0.0.1:1420/?code=c"},
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420/?code=c"},
      {"http://127.0.0.1:1420/?a=1#frag", "http://127.0.0.1:1420/?a=1&code=c"},
      {"quillet://auth-callback", "quillet://auth-callback?code=c"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_query(c.base, "code=c"), c.answer) << c.base;
  EXPECT_EQ(url_encode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
}
