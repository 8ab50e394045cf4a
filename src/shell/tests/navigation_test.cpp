/*
 * Tabulates judge_navigation's three outcomes. The app's own origin loads, with or without a path,
 * query or fragment, and so do blob URLs of that origin. A URL is handed out only when the user
 * followed a link and the caller allows handing out. Everything else is refused, including host
 * look-alikes, another port, a user-info part, file, data and about URLs, and the empty string.
 */
#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace quillet::shell {
namespace {

TEST(Navigation, KeepsTheWindowOnTheAppsPage) {
  struct Case {
    const char* url;
    bool followed_link;
    bool may_hand_out;
    Navigation expected;
  };
  // The expected outcomes show hand_out needs both flags: https with may_hand_out but no followed
  // link is refused, and a followed ftp link without may_hand_out is refused too.
  const Case cases[] = {
      {"quillet-app://localhost/index.html", false, false, Navigation::load},
      {"quillet-app://localhost", false, false, Navigation::load},
      {"quillet-app://localhost/?type=recovery#x", true, false, Navigation::load},
      {"quillet-app://localhost?x=1", false, false, Navigation::load},
      {"blob:quillet-app://localhost/4f1c-aa", false, false, Navigation::load},
      // Look-alikes of the app's origin.
      {"quillet-app://localhost.example/index.html", true, false, Navigation::refuse},
      {"quillet-app://localhost:8080/index.html", false, false, Navigation::refuse},
      {"quillet-app://localhost@elsewhere/", false, false, Navigation::refuse},
      {"quillet-app://other/index.html", false, false, Navigation::refuse},
      {"blob:https://example.com/4f1c", true, false, Navigation::refuse},
      // A link the user followed leaves for the desktop; anything else does not.
      {"https://example.com/", true, true, Navigation::hand_out},
      {"mailto:a@example.com", true, true, Navigation::hand_out},
      {"https://example.com/", false, true, Navigation::refuse},
      {"ftp://files.example/a", true, false, Navigation::refuse},
      // A dropped file or link, a script's address: never shown.
      {"file:///home/u/Downloads/Quillet-backup.json", false, false, Navigation::refuse},
      {"file:///home/u/Downloads/Quillet-backup.json", true, false, Navigation::refuse},
      {"data:text/html,<p>elsewhere</p>", false, false, Navigation::refuse},
      {"about:blank", false, false, Navigation::refuse},
      {"", false, false, Navigation::refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_navigation(c.url, c.followed_link, c.may_hand_out), c.expected)
        << c.url << " followed=" << c.followed_link;
}

}  // namespace
}  // namespace quillet::shell
