// Admission's caps and the connection settings read from the environment.
#include "listener.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::connections {
namespace {

namespace net = boost::asio;
using Verdict = Admission::Verdict;

net::ip::address at(const char* a) { return net::ip::make_address(a); }

TEST(Admission, CapsPerAddressAndInAllAndGivesPlacesBack) {
  auto admission = std::make_shared<Admission>(3, 2);
  std::vector<Admission::Slot> open;
  auto admit = [&](const char* peer) {
    Admission::Slot slot;
    const Verdict v = admission->admit(admission, at(peer), slot);
    // Refusal Slots are discarded at once, which releases their refusing_ count; only admitted
    // Slots stay held.
    if (v == Verdict::admit) open.push_back(slot);
    return v;
  };
  EXPECT_EQ(admit("10.0.0.1"), Verdict::admit);
  EXPECT_EQ(admit("10.0.0.1"), Verdict::admit);
  EXPECT_EQ(admit("10.0.0.1"), Verdict::refuse) << "third from one address";
  EXPECT_EQ(admit("10.0.0.2"), Verdict::admit);
  EXPECT_EQ(admit("10.0.0.3"), Verdict::refuse) << "past the total";
  open.erase(open.begin());  // one of 10.0.0.1's closes
  EXPECT_EQ(admit("10.0.0.3"), Verdict::admit);
  EXPECT_EQ(admit("10.0.0.1"), Verdict::refuse);
}

TEST(Admission, HoldsUnlimitedAddressesToTheTotalOnly) {
  // Per-address cap 1, with .9 exempt: .9 takes two places and .1 the third, so a further .9 meets
  // the total of 3.
  auto admission = std::make_shared<Admission>(3, 1, [](const net::ip::address& a) { return a == at("10.0.0.9"); });
  // Four empty slots give each admit call its own out-parameter.
  std::vector<Admission::Slot> open(4);
  EXPECT_EQ(admission->admit(admission, at("10.0.0.9"), open[0]), Verdict::admit);
  EXPECT_EQ(admission->admit(admission, at("10.0.0.9"), open[1]), Verdict::admit) << "past the cap per address";
  EXPECT_EQ(admission->admit(admission, at("10.0.0.1"), open[2]), Verdict::admit);
  EXPECT_EQ(admission->admit(admission, at("10.0.0.9"), open[3]), Verdict::refuse) << "past the total";
}

TEST(Admission, DropsInsteadOfRefusingWhileManyRefusalsAreOpen) {
  auto admission = std::make_shared<Admission>(1, 1);
  Admission::Slot first;
  ASSERT_EQ(admission->admit(admission, at("10.0.0.1"), first), Verdict::admit);
  std::vector<Admission::Slot> refusing;
  std::optional<Verdict> last;
  // There are up to 200 tries, stopping at the first drop. With the single place taken, every try
  // is a refusal until kMaxRefusing refusal Slots are held.
  for (int i = 0; i < 200 && last != Verdict::drop; ++i) {
    Admission::Slot slot;
    last = admission->admit(admission, at("10.0.0.2"), slot);
    if (last != Verdict::drop) refusing.push_back(slot);
  }
  EXPECT_EQ(last, Verdict::drop);
  EXPECT_FALSE(refusing.empty());
  // Releasing every refusal Slot brings refusing_ back to zero, so the next over-cap peer is
  // refused again instead of dropped.
  refusing.clear();  // the refusals are answered and closed
  Admission::Slot again;
  EXPECT_EQ(admission->admit(admission, at("10.0.0.2"), again), Verdict::refuse);
}

class Environment : public ::testing::Test {
 protected:
  // It clears both variables after the test, and before each case when called by hand, so no case
  // sees another's settings.
  void TearDown() override {
    ::unsetenv("QUILLET_MAX_CONNECTIONS");
    ::unsetenv("QUILLET_MAX_CONNECTIONS_PER_ADDRESS");
  }
};

TEST_F(Environment, ReadsTheCapsOrRefusesBadValues) {
  struct Case {
    const char* total;
    const char* per_address;
    std::optional<Limits> expected;  // nullopt: refused with the setting's name
  };
  // Defaults {7, 9} show when the environment is ignored: unset and empty values give them back
  // unchanged.
  const Case cases[] = {
      {nullptr, nullptr, Limits{7, 9}},
      {"100", "5", Limits{100, 5}},
      {"", "", Limits{7, 9}},
      {"0", "0", Limits{0, 1}},  // 0 in all: the default from the descriptor limit; per address at least one
      {"16777216", "1", Limits{16777216, 1}},
      {"16777217", nullptr, std::nullopt},
      {"12x", nullptr, std::nullopt},
      {nullptr, "-1", std::nullopt},
      {"99999999999999999999", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.total ? c.total : "(unset)") + " / " + (c.per_address ? c.per_address : "(unset)"));
    TearDown();
    if (c.total) ::setenv("QUILLET_MAX_CONNECTIONS", c.total, 1);
    if (c.per_address) ::setenv("QUILLET_MAX_CONNECTIONS_PER_ADDRESS", c.per_address, 1);
    if (c.expected) {
      const Limits got = limits_from_environment(Limits{7, 9});
      EXPECT_EQ(got.total, c.expected->total);
      EXPECT_EQ(got.per_address, c.expected->per_address);
    } else {
      try {
        limits_from_environment(Limits{7, 9});
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        // Each refusal must name the variable, which the message carries in parentheses after the
        // setting's description.
        EXPECT_NE(std::string(e.what()).find("QUILLET_MAX_CONNECTIONS"), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace quillet::connections
