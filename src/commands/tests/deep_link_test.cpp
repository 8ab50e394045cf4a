/*
 * Exercises the deep-link intake. link_from_args picks a link out of a process's arguments for the
 * configured schemes, and deep_link_schemes reads those schemes from the plug-in configuration.
 * DeepLinkState keeps the latest link as a one-element JSON list and passes it to an emitter,
 * which the tests feed through take and read back with current, including from a second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "deep_link.h"

using namespace quillet::commands;

namespace {
// This is the list the desktop section of kConfig names, so deep_link_schemes(kConfig) must equal
// it.
const std::vector<std::string> kSchemes = {"quillet"};
const auto kConfig = nlohmann::json::parse(
    R"({"deep-link":{"desktop":{"schemes":["quillet"]},"mobile":[{"appLink":false,"scheme":["quillet"]}]}})");
}  // namespace

TEST(DeepLink, LinkRule) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  // A link is taken only when exactly one argument follows the program name. The scheme is matched
  // whole and without regard to case, then written in lower case, while the rest keeps its case.
  // Outer spaces are trimmed, and inner spaces and invalid bytes (as U+FFFD) are percent-encoded.
  // An empty or extra argument gives nothing.
  const Case cases[] = {
      {{"/usr/bin/quillet", "quillet://auth-callback?code=abc"}, "quillet://auth-callback?code=abc"},
      {{"q", "QUILLET://auth-callback?code=1"}, "quillet://auth-callback?code=1"},
      {{"q", "quillet://Auth-Callback"}, "quillet://Auth-Callback"},
      {{"q", "quillet://auth-callback?code=a b"}, "quillet://auth-callback?code=a%20b"},
      {{"q", "quillet:"}, "quillet:"},
      {{"q", " quillet://x "}, "quillet://x"},
      {{"q", "https://x"}, std::nullopt},
      {{"q", "quillets://x"}, std::nullopt},
      {{"q", "not a url"}, std::nullopt},
      {{"q", ""}, std::nullopt},
      {{"q"}, std::nullopt},
      {{}, std::nullopt},
      {{"q", "quillet://x", ""}, std::nullopt},
      {{"q", "quillet://x", "quillet://y"}, std::nullopt},
      {{"q", "quillet://\xFF"}, "quillet://%EF%BF%BD"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_from_args(c.args, kSchemes), c.link) << testing::PrintToString(c.args);
}

TEST(DeepLink, SchemesFromConfiguration) {
  EXPECT_EQ(deep_link_schemes(kConfig), kSchemes);
  // With no deep-link key there is no list at all, while an empty deep-link section, below, gives
  // an empty list.
  EXPECT_FALSE(deep_link_schemes(nlohmann::json::object()));
  EXPECT_FALSE(deep_link_schemes(nullptr));
  EXPECT_EQ(deep_link_schemes(nlohmann::json::parse(R"({"deep-link":{}})")), std::vector<std::string>{});
}

TEST(DeepLink, StateKeepsTheLatestLinkAndEmitsIt) {
  DeepLinkState state;
  std::vector<nlohmann::json> emitted;
  auto emit = [&](const nlohmann::json& urls) { emitted.push_back(urls); };
  auto schemes = deep_link_schemes(kConfig);

  EXPECT_EQ(state.current(), nullptr);
  // take answers whether a link was found.
  EXPECT_FALSE(state.take({"q"}, schemes, emit));
  EXPECT_EQ(state.current(), nullptr);

  EXPECT_TRUE(state.take({"q", "quillet://a"}, schemes, emit));
  EXPECT_EQ(state.current(), nlohmann::json::parse(R"(["quillet://a"])"));
  // No link: nothing changes, nothing is emitted.
  EXPECT_FALSE(state.take({"q", "https://b"}, schemes, emit));
  EXPECT_TRUE(state.take({"q", "Quillet://c"}, schemes, emit));
  EXPECT_EQ(state.current(), nlohmann::json::parse(R"(["quillet://c"])"));
  EXPECT_EQ(emitted, (std::vector<nlohmann::json>{nlohmann::json::parse(R"(["quillet://a"])"),
                                                  nlohmann::json::parse(R"(["quillet://c"])")}));

  // A failing emission does not stop the link from being taken.
  EXPECT_TRUE(state.take({"q", "quillet://d"}, schemes, [](const nlohmann::json&) { throw 1; }));
  EXPECT_EQ(state.current(), nlohmann::json::parse(R"(["quillet://d"])"));

  // Without configuration the intake does nothing.
  EXPECT_FALSE(state.take({"q", "quillet://e"}, std::nullopt, emit));
  EXPECT_EQ(state.current(), nlohmann::json::parse(R"(["quillet://d"])"));
}

TEST(DeepLink, ReadersOnOtherThreadsSeeWholeLists) {
  DeepLinkState state;
  auto schemes = deep_link_schemes(kConfig);
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      auto v = state.current();
      // The reader must only ever see null before the first take, or a whole list of exactly one
      // link.
      ASSERT_TRUE(v.is_null() || (v.is_array() && v.size() == 1));
    }
  });
  // A null emitter is accepted, and the link is still stored.
  for (int i = 0; i < 2000; ++i) state.take({"q", "quillet://x/" + std::to_string(i)}, schemes, nullptr);
  reader.join();
  EXPECT_EQ(state.current(), nlohmann::json::parse(R"(["quillet://x/1999"])"));
}
