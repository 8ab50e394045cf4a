#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/download_name.h"

namespace quillet::shell {
namespace {

TEST(DownloadFileName, MakesOneSafeFileName) {
  struct Case {
    std::string offered, saved;
  } cases[] = {
      {"Quillet-backup-2026-12-13.json", "Quillet-backup-2026-12-13.json"},
      {"../../.bashrc", "_.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b.txt", "a_b.txt"},
      {".hidden", "hidden"},
      {"...json", "json"},
      {"  . x.json", "x.json"},
      {"report.pdf. . ", "report.pdf"},
      {"line\nbreak\t.txt", "line_break_.txt"},
      {"del\x7f.txt", "del_.txt"},
      {"Λίστες ✓.json", "Λίστες ✓.json"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {" . . ", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.offered), c.saved) << c.offered;
}

TEST(NumberedFileName, PutsTheNumberBeforeTheLastExtension) {
  struct Case {
    std::string name;
    int n;
    std::string numbered;
  } cases[] = {
      {"Quillet-backup-2026-12-13.json", 0, "Quillet-backup-2026-12-13.json"},
      {"Quillet-backup-2026-12-13.json", 1, "Quillet-backup-2026-12-13 (1).json"},
      {"Quillet-backup-2026-12-13.json", 12, "Quillet-backup-2026-12-13 (12).json"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"notes", 1, "notes (1)"},
      {"v1.2 notes", 1, "v1.2 notes (1)"},
      {".profile", 1, ".profile (1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.n), c.numbered) << c.name << " " << c.n;
}

TEST(ClaimFreeName, TakesTheFirstNameNotInUse) {
  struct Case {
    std::set<std::string> taken;
    std::string chosen;
  } cases[] = {
      {{}, "b.json"},
      {{"b.json"}, "b (1).json"},
      {{"b.json", "b (1).json"}, "b (2).json"},
      {{"b (1).json"}, "b.json"},
      {{"b.json", "b (2).json"}, "b (1).json"},
  };
  for (auto& c : cases) {
    auto claim = [&](const std::string& name) { return c.taken.insert(name).second; };
    EXPECT_EQ(claim_free_name("b.json", claim), c.chosen);
    EXPECT_TRUE(c.taken.count(c.chosen));
  }
}

TEST(ClaimFreeName, GivesUpAfterTheAttempts) {
  int asked = 0;
  auto never = [&](const std::string&) { return ++asked, false; };
  EXPECT_EQ(claim_free_name("x.json", never, 5), std::nullopt);
  EXPECT_EQ(asked, 5);
}

}  // namespace
}  // namespace quillet::shell
