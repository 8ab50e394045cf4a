/*
 * Tests answer against a small site built once for the suite, and against tables built inside
 * single tests. Each case checks the status, content type, allowed origin and body, and failures
 * are labelled with the request address.
 */
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "fixture.h"

namespace quillet::assets {
namespace {

using testing::kGuideHtml;
using testing::kIndexHtml;
using testing::kManifest;
using testing::kOrigin;
using testing::kPng;
using testing::kStylesheet;
using testing::kWoff2;
using testing::string_of;

// A std::string so that cases can join it to paths with +.
const std::string O(kOrigin);

struct Case {
  std::string uri;
  std::string body;  // the file expected to answer
  std::string type;
};

class Answer : public ::testing::Test {
 protected:
  // The shared site is built once per suite and freed in TearDownTestSuite; site() hands out a
  // reference into it.
  static void SetUpTestSuite() { site_ = new OwnedTable(testing::site_builder().build()); }
  static void TearDownTestSuite() { delete site_; }
  static const AssetTable& site() { return site_->table(); }
  static OwnedTable* site_;
};
OwnedTable* Answer::site_ = nullptr;

TEST_F(Answer, ServesFilesAndFallsBack) {
  const std::string css(kStylesheet), html(kIndexHtml);
  // Keys are case-sensitive, so the upper-case path falls back to index.html yet keeps text/css
  // from its extension. ".." stays a segment, and an address from another origin counts as the
  // bare origin.
  const Case cases[] = {
      {O, html, "text/html"},
      {O + "/", html, "text/html"},
      {O + "/index.html", html, "text/html"},
      {O + "/assets/index-cq-RTmQL.css?v=1#x", css, "text/css"},
      {O + "/assets/index-cq-RTmQL.css/", css, "text/css"},
      {O + "/assets%2Findex-cq-RTmQL.css", css, "text/css"},
      {O + "/assets\\index-cq-RTmQL.css", css, "text/css"},
      {O + "/./assets//index-cq-RTmQL.css", css, "text/css"},
      {O + "/ASSETS/INDEX-CQ-RTMQL.CSS", html, "text/css"},
      {O + "/lists/123", html, "text/html"},
      {O + "/manifest.webmanifest", std::string(kManifest), "text/html"},
      {O + "/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", kWoff2, "application/font-woff"},
      {O + "/icon-192.png", kPng, "image/png"},
      {O + "/../index.html", html, "text/html"},
      {O + "/assets/missing.js", html, "text/javascript"},
      {O + "/guide", std::string(kGuideHtml), "text/html"},          // key + ".html"
      {O + "/docs", "<html><body>Docs</body></html>", "text/html"},  // key + "/index.html"
      {O + "/docs/", "<html><body>Docs</body></html>", "text/html"},
      {"https://example.com/icon-192.png", html, "text/html"},  // not our origin
  };
  for (const Case& c : cases) {
    const Response r = answer(c.uri, site(), kOrigin);
    EXPECT_EQ(r.status, 200) << c.uri;
    EXPECT_EQ(r.content_type, c.type) << c.uri;
    EXPECT_EQ(r.allow_origin, kOrigin) << c.uri;
    EXPECT_EQ(string_of(r.body), c.body) << c.uri;
  }
}

TEST_F(Answer, HtmlBodiesAreSentAsValidUtf8) {
  // C3 A9 is a whole sequence and stays. FF and the C3 before "<" are two broken prefixes, so two
  // replacements follow "bad ".
  const OwnedTable t =
      TableBuilder().add("/index.html", "<p>ok \xC3\xA9 bad \xFF\xC3</p>").add("/raw.bin", "bad \xFF").build();
  EXPECT_EQ(string_of(answer(O + "/", t.table(), kOrigin).body), "<p>ok \xC3\xA9 bad \xEF\xBF\xBD\xEF\xBF\xBD</p>");
  // Only ".html" keys are text; other files go out byte for byte.
  EXPECT_EQ(string_of(answer(O + "/raw.bin", t.table(), kOrigin).body), "bad \xFF");
}

TEST_F(Answer, WithoutAUsableIndexEveryMissIsA500) {
  // One table lacks /index.html; the other holds bytes under it that the test expects not to
  // decode. Both leave every fallback empty.
  const OwnedTable no_index = testing::site_builder(false).build();
  const OwnedTable corrupt_index =
      testing::site_builder(false).add_stored("/index.html", {0x1B, 0xFF, 0x00, 0x7A}).build();
  // The 500 body shows the request path, not the key: the query is cut, the leading slash is gone,
  // %2F is decoded, %FF is replaced, and backslashes are left as they came.
  const Case cases[] = {
      {O, "asset not found: index.html", "text/plain"},
      {O + "/lists/123?x", "asset not found: lists/123", "text/plain"},
      {O + "/a%2Fb%FF", "asset not found: a/b\xEF\xBF\xBD", "text/plain"},
      {O + "/x\\..\\y", "asset not found: x\\..\\y", "text/plain"},
  };
  for (const OwnedTable* t : {&no_index, &corrupt_index}) {
    for (const Case& c : cases) {
      const Response r = answer(c.uri, t->table(), kOrigin);
      EXPECT_EQ(r.status, 500) << c.uri;
      EXPECT_EQ(r.content_type, c.type) << c.uri;
      EXPECT_EQ(r.allow_origin, kOrigin) << c.uri;
      EXPECT_EQ(string_of(r.body), c.body) << c.uri;
    }
    // Files that are there are still served.
    EXPECT_EQ(answer(O + "/icon-192.png", t->table(), kOrigin).status, 200);
  }
}

TEST_F(Answer, ACorruptEntryFallsThroughToTheNextCandidate) {
  // The entries given with add_stored fail to decode, as the expectations show. So "/app.js" and
  // "/guide" each move on to their next candidate.
  const OwnedTable t = TableBuilder()
                           .add("/index.html", kIndexHtml)
                           .add_stored("/app.js", {0xDE, 0xAD, 0xBE, 0xEF})
                           .add_stored("/guide", {0x00})
                           .add("/guide.html", kGuideHtml)
                           .build();
  const Response js = answer(O + "/app.js", t.table(), kOrigin);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.content_type, "text/javascript");
  EXPECT_EQ(string_of(js.body), kIndexHtml);
  EXPECT_EQ(string_of(answer(O + "/guide", t.table(), kOrigin).body), kGuideHtml);
}

// The origin argument decides both what is stripped from the address and the allowed origin sent
// back.
TEST_F(Answer, UsesTheOriginItIsGiven) {
  const Response r = answer("http://quillet.localhost/icon-192.png", site(), "http://quillet.localhost");
  EXPECT_EQ(r.content_type, "image/png");
  EXPECT_EQ(r.allow_origin, "http://quillet.localhost");
}

}  // namespace
}  // namespace quillet::assets
