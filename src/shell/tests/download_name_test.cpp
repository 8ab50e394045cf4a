/*
 * Pins down how an offered download name becomes a file name. Path separators, control bytes and
 * DEL turn into underscores. Leading and trailing dots and blanks are removed, an empty result
 * falls back to "download", and non-ASCII text is kept. Long names are cut so that a numbering
 * suffix still fits. numbered_file_name puts " (n)" before the last extension, and claim_free_name
 * tries the plain name and then numbered ones through a caller's claim function.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/download_name.h"

namespace quillet::shell {
namespace {

// Worked case: "../../.bashrc" becomes ".._.._.bashrc" once both slashes turn to underscores.
// Stripping the leading dots then gives "_.._.bashrc". A name made only of dots and blanks ends
// empty, so it becomes "download".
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

TEST(DownloadFileName, ShortensANameTooLongForTheFileSystem) {
  const std::string a300(300, 'a');
  std::string alphas;
  for (int i = 0; i < 150; ++i) alphas += "\xce\xb1";  // α, two bytes each
  // room is the byte limit left once kNumberRoom bytes are set aside for a later number.
  const std::size_t room = kMaxFileNameBytes - kNumberRoom;
  struct Case {
    // The stem is cut and the extension kept, so "a…a.json" ends at room bytes. Two-byte
    // characters are cut at an even byte count. An extension longer than what fits is cut along
    // with the name. A cut that ends in " " is trimmed back to room-1 letters. A name of exactly
    // room bytes is unchanged.
    std::string offered, saved;
  } cases[] = {
      {a300 + ".json", std::string(room - 5, 'a') + ".json"},
      {a300, std::string(room, 'a')},
      // Cut at a whole character.
      {alphas + ".json", alphas.substr(0, (room - 5) / 2 * 2) + ".json"},
      // An extension as long as the name is cut with it.
      {"x." + a300, "x." + std::string(room - 2, 'a')},
      // Blanks and dots the cut leaves at the end go.
      {std::string(room - 1, 'a') + " . " + a300, std::string(room - 1, 'a')},
      {std::string(room, 'a'), std::string(room, 'a')},
  };
  for (const auto& c : cases) {
    const std::string saved = download_file_name(c.offered);
    EXPECT_EQ(saved, c.saved) << c.offered;
    // Whatever the cut, numbering the result with 9999 must still fit in kMaxFileNameBytes.
    EXPECT_LE(numbered_file_name(saved, 9999).size(), kMaxFileNameBytes);
  }
}

// Number 0 leaves the name unchanged. With several dots, the number goes before the last one
// ("archive.tar (2).gz"). ".profile" and "v1.2 notes" get the number at the very end.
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

// The plain name is tried first, then "b (1).json", "b (2).json" and so on, and the first claimed
// name is returned. A gap is used: with "b.json" and "b (2).json" taken, the result is "b
// (1).json".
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
    // set::insert reports through .second whether the name was new, which stands in for a claim on
    // the file system.
    auto claim = [&](const std::string& name) { return c.taken.insert(name).second ? Claim::claimed : Claim::taken; };
    EXPECT_EQ(claim_free_name("b.json", claim), c.chosen);
    EXPECT_TRUE(c.taken.count(c.chosen));
  }
}

// With an explicit limit of 5, exactly five names are asked for before the call gives up with
// nullopt.
TEST(ClaimFreeName, GivesUpAfterTheAttempts) {
  int asked = 0;
  auto never = [&](const std::string&) { return ++asked, Claim::taken; };
  EXPECT_EQ(claim_free_name("x.json", never, 5), std::nullopt);
  EXPECT_EQ(asked, 5);
}

// Claim::failed ends the search at once: three taken names then a failure means four asks, not a
// fifth.
TEST(ClaimFreeName, StopsAtTheFirstFailureThatIsNotATakenName) {
  struct Case {
    int taken;  // names in use before the failing one
    int asked;
  } cases[] = {{0, 1}, {3, 4}};
  for (const auto& c : cases) {
    int asked = 0;
    auto claim = [&](const std::string&) { return ++asked <= c.taken ? Claim::taken : Claim::failed; };
    EXPECT_EQ(claim_free_name("x.json", claim), std::nullopt);
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace quillet::shell
