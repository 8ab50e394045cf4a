/*
 * Checks the routing rule of route.h without touching a disk. route() gets a method, a request
 * target and a predicate that says which files exist, and each case fixes the status, the file
 * named, its content type, cache policy, folder and whether any origin may read it. A spy test
 * records which names route() asks the predicate about. The last tests cover content_type_for's
 * fallback and how content_security_policy builds connect-src from is_origin's verdict on the
 * backend URL.
 */
#include "route.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace quillet::site {
namespace {

// The files of a small build.
const std::set<std::string> kFiles = {
    "index.html",
    "version.json",
    "sw.js",
    "manifest.webmanifest",
    "icon.svg",
    "icon-192.png",
    "assets/index-B2x9.js",
    "assets/index-Q1a.css",
    "guide/intro.txt",
};
// And of the download folder.
const std::set<std::string> kDownloads = {"latest.json", "Quillet-0.5.0.exe"};

// Stands in for the file system: kSite looks names up in kFiles and any other folder in
// kDownloads, so "latest.json" exists only under /downloads/ and "index.html" only in the site
// folder.
bool in_build(Folder folder, const std::string& f) {
  return (folder == Folder::kSite ? kFiles : kDownloads).count(f) > 0;
}

// Expected cache header for content-hashed files under assets/: one year in seconds (365 × 86400 =
// 31536000), marked immutable.
constexpr const char* kForever = "public, max-age=31536000, immutable";

// One expectation per row. Rows that leave out folder and any_origin expect the site folder and no
// cross-origin reading, which is how every 404, 400 and 405 row is written, with empty file, type
// and cache.
struct Case {
  const char* method;
  const char* target;
  int status;
  const char* file;
  const char* type;
  const char* cache;
  Folder folder = Folder::kSite;
  bool any_origin = false;
};

TEST(Route, AnswersEachRequestByTheRule) {
  const Case cases[] = {
      // The page: "/" and every address inside the app, never cached.
      {"GET", "/", 200, "index.html", "text/html; charset=utf-8", "no-store"},
      {"HEAD", "/", 200, "index.html", "text/html; charset=utf-8", "no-store"},
      {"GET", "/?forgot=a%40b.example", 200, "index.html", "text/html; charset=utf-8", "no-store"},
      {"GET", "/?token_hash=x&type=signup#frag", 200, "index.html", "text/html; charset=utf-8", "no-store"},
      {"GET", "/index.html", 200, "index.html", "text/html; charset=utf-8", "no-store"},
      {"GET", "/lists/42", 200, "index.html", "text/html; charset=utf-8", "no-store"},
      {"GET", "/settings/", 200, "index.html", "text/html; charset=utf-8", "no-store"},
      // Build stamp and service worker: never cached.
      {"GET", "/version.json", 200, "version.json", "application/json", "no-store"},
      {"GET", "/sw.js", 200, "sw.js", "text/javascript; charset=utf-8", "no-store"},
      // Content-hashed build output: cached for good.
      {"GET", "/assets/index-B2x9.js", 200, "assets/index-B2x9.js", "text/javascript; charset=utf-8", kForever},
      {"GET", "/assets/index-Q1a.css?v=1", 200, "assets/index-Q1a.css", "text/css; charset=utf-8", kForever},
      {"GET", "//assets//index-B2x9.js", 200, "assets/index-B2x9.js", "text/javascript; charset=utf-8", kForever},
      // Other root files: kept but asked again.
      {"GET", "/manifest.webmanifest", 200, "manifest.webmanifest", "application/manifest+json", "no-cache"},
      {"GET", "/icon.svg", 200, "icon.svg", "image/svg+xml", "no-cache"},
      {"GET", "/icon-192.png", 200, "icon-192.png", "image/png", "no-cache"},
      {"GET", "/guide/intro%2Etxt", 200, "guide/intro.txt", "text/plain; charset=utf-8", "no-cache"},
      // A missing build file is a 404, never the page.
      {"GET", "/assets/index-OLD.js", 404, "", "", ""},
      {"GET", "/assets/chunk", 404, "", "", ""},
      {"GET", "/assets/", 404, "", "", ""},
      {"GET", "/assets", 404, "", "", ""},
      {"GET", "/favicon.ico", 404, "", "", ""},
      {"GET", "/icon-512.png", 404, "", "", ""},
      // Paths that try to leave the folder or cannot be read.
      {"GET", "/../etc/passwd", 400, "", "", ""},
      {"GET", "/assets/../../secret", 400, "", "", ""},
      {"GET", "/%2e%2e/secret", 400, "", "", ""},
      {"GET", "/a/%2E%2E%2Fb", 400, "", "", ""},
      {"GET", "/./index.html", 400, "", "", ""},
      {"GET", "/a%00.js", 400, "", "", ""},
      {"GET", "/a%5C..%5Cb", 400, "", "", ""},
      {"GET", "/bad%zz", 400, "", "", ""},
      {"GET", "/bad%4", 400, "", "", ""},
      {"GET", "index.html", 400, "", "", ""},
      {"GET", "http://127.0.0.1:1420/", 400, "", "", ""},
      // The download folder: read by the app's page from its own origin, never cached.
      {"GET", "/downloads/latest.json?t=1", 200, "latest.json", "application/json", "no-store", Folder::kDownloads,
       true},
      {"GET", "/downloads/Quillet-0.5.0.exe", 200, "Quillet-0.5.0.exe", "application/octet-stream", "no-store",
       Folder::kDownloads, true},
      {"GET", "/downloads/missing.json", 404, "", "", ""},
      {"GET", "/downloads/index.html", 404, "", "", ""},
      {"GET", "/downloads/", 404, "", "", ""},
      {"GET", "/downloads", 404, "", "", ""},
      {"GET", "/downloads/../index.html", 400, "", "", ""},
      // Only reading.
      {"POST", "/", 405, "", "", ""},
      {"PUT", "/index.html", 405, "", "", ""},
      {"DELETE", "/assets/index-B2x9.js", 405, "", "", ""},
  };
  // Every field of the Route is compared, even on errors, so a refusal must leave file, type and
  // cache empty and folder at kSite.
  for (const Case& c : cases) {
    // All rows share one test, so each failure is tagged with its row's method and target.
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const Route r = route(c.method, c.target, in_build);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.file, c.file);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.cache_control, c.cache);
    EXPECT_EQ(r.folder, c.folder);
    EXPECT_EQ(r.any_origin, c.any_origin);
  }
}

TEST(Route, AsksOnlyForDecodedPathsInsideTheFolder) {
  std::set<std::string> asked;
  // Records every name route() consults and answers that none exists, so only which lookups happen
  // matters here.
  const auto spy = [&](Folder, const std::string& f) {
    asked.insert(f);
    return false;
  };
  for (const char* t : {"/a%20b/c.js", "/x/../../y", "/q?../../z", "/assets/%2e%2e/k"}) route("GET", t, spy);
  // Only two names are ever asked: "%20" is decoded to a space, and "/q" is cut at its query so
  // the "../../z" after it is never seen. "/x/../../y" and the encoded "%2e%2e" segment are
  // refused before any lookup, and no other name, index.html included, is asked.
  EXPECT_EQ(asked, (std::set<std::string>{"a b/c.js", "q"}));
}

// Known extensions map to their type; an unknown extension, or none at all, is sent as
// application/octet-stream.
TEST(Route, UnknownExtensionsAreOpaqueBytes) {
  EXPECT_EQ(content_type_for("assets/font-1a.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("data.bin"), "application/octet-stream");
  EXPECT_EQ(content_type_for("README"), "application/octet-stream");
}

TEST(ContentSecurityPolicy, AllowsTheBackendOnlyWhenItIsAnOrigin) {
  struct Case {
    const char* backend;
    bool origin;
    const char* connect;  // the connect-src directive
  };
  // is_origin accepts only http or https with a host and an optional valid port. A trailing slash,
  // a path, an empty or out-of-range port, user info, an unclosed IPv6 bracket, another scheme or
  // text carrying a directive are refused. The trailing-slash row still reaches connect-src once
  // trimmed; every other refused row leaves connect-src at 'self' alone. Each allowed origin is
  // also allowed as ws or wss.
  const Case cases[] = {
      {"http://127.0.0.1:54321", true, "connect-src 'self' http://127.0.0.1:54321 ws://127.0.0.1:54321;"},
      {"https://api.example.com/", false, "connect-src 'self' https://api.example.com wss://api.example.com;"},
      {"https://api.example.com", true, "connect-src 'self' https://api.example.com wss://api.example.com;"},
      {"http://[::1]:8080", true, "connect-src 'self' http://[::1]:8080 ws://[::1]:8080;"},
      {"", false, "connect-src 'self';"},
      {"ftp://a.example", false, "connect-src 'self';"},
      {"http://a.example; script-src *", false, "connect-src 'self';"},
      {"http://a.example/path", false, "connect-src 'self';"},
      {"http://a.example:", false, "connect-src 'self';"},
      {"http://a.example:123456", false, "connect-src 'self';"},
      {"http://user@a.example", false, "connect-src 'self';"},
      {"http://[::1", false, "connect-src 'self';"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    EXPECT_EQ(is_origin(c.backend), c.origin);
    const std::string policy = content_security_policy(c.backend);
    // Whatever the backend string, even the row that tries to add its own script-src, the policy
    // must still hold script-src 'self' and frame-ancestors 'none'.
    EXPECT_NE(policy.find(c.connect), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  }
}

}  // namespace
}  // namespace quillet::site
