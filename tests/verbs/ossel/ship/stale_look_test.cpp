#include "verbs/ossel/ship/stale_look.h"

#include <gtest/gtest.h>

#include "verbs/ossel/ship/ship_team.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using testing::bytes_of;
using testing::open_desk;

// The work's history on B: m0 <- p1 (a person's) <- a1 (an agent's) <- p2
// (a person's), and beside it x1 (an agent's, on m0), combined with p2 in
// c1. m0 is main's: the walks never count it.
class StaleLookTest : public testing::ShipTeam {
 protected:
  void SetUp() override {
    ShipTeam::SetUp();
    if (IsSkipped()) return;
    desk_.emplace(open_desk(*context_));
    p1_ = save(*desk_, {{"a.txt", bytes_of("1")}}, m0_, "One");
    a1_ = save(*desk_, {{"a.txt", bytes_of("2")}}, p1_, "Two", "an agent");
    p2_ = save(*desk_, {{"a.txt", bytes_of("3")}}, a1_, "Three");
    x1_ = save(*desk_, {{"b.txt", bytes_of("x")}}, m0_, "Beside", "an agent");
    c1_ = save(*desk_, {{"b.txt", bytes_of("x")}}, p2_, "Combined", std::nullopt, {x1_});
  }

  std::optional<desk::Desk> desk_;
  cas::Hash32 p1_, a1_, p2_, x1_, c1_;
};

TEST_F(StaleLookTest, OnlyAnAgentsSaveOutsideTheLookedAtHistoryMakesTheLookStale) {
  struct Case {
    const char* what;
    std::optional<cas::Hash32> looked_at;
    std::optional<cas::Hash32> head;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"no head", p1_, std::nullopt, false},
      {"looked at the head itself", p2_, p2_, false},
      {"the agent saved after the look", p1_, p2_, true},
      {"the agent's save was looked at", a1_, p2_, false},
      {"nothing looked at, a person's saves only", std::nullopt, p1_, false},
      {"nothing looked at, an agent's save", std::nullopt, a1_, true},
      {"an agent's save behind a second parent", p2_, c1_, true},
      {"both parents looked at", c1_, c1_, false},
      {"the look stood on main alone", m0_, p1_, false},
  };
  for (const Case& c : cases) {
    auto stale = agent_saved_since(*desk_, c.looked_at, c.head);
    ASSERT_TRUE(stale) << c.what << ": " << stale.error();
    EXPECT_EQ(*stale, c.stale) << c.what;
  }
}

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
