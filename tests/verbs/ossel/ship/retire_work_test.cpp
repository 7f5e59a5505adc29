#include "verbs/ossel/ship/retire_work.h"

#include <gtest/gtest.h>

#include "verbs/ossel/ship/ship_team.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using testing::bytes_of;
using testing::open_desk;
using testing::kWork;

// B's work has one save, b1, whose tree is main's (its change was taken
// back), made on A and known to the server.
class RetireWorkTest : public testing::ShipTeam {
 protected:
  void SetUp() override {
    ShipTeam::SetUp();
    if (IsSkipped()) return;
    b1_ = team_.commit_on_a(testing::save_of(std::string(kWork), m0_, {m0_}), {}, m0_);
    other_ = team_.commit_on_a(testing::save_of(std::string(kWork), m0_, {b1_}),
                               {{"a.txt", bytes_of("more")}}, b1_);
  }

  // A Desk on B with the work at b1, the server's backup at `backup`.
  desk::Desk desk_with_backup(std::optional<cas::Hash32> backup) {
    if (backup) team_.move_ref("refs/works/" + std::string(kWork), std::nullopt, *backup);
    desk::Desk desk = open_desk(*context_);
    work_at(desk, b1_);
    EXPECT_TRUE(desk.save_local_state("start"));
    EXPECT_TRUE(desk.server_state().value());
    return desk;
  }

  std::optional<cas::Hash32> server_backup() {
    auto game = team_.server().game(team_.computers.team.address().org, team_.computers.team.address().game);
    auto found = game.refs.find("refs/works/" + std::string(kWork));
    return found == game.refs.end() ? std::nullopt : std::optional(found->second);
  }

  tarnel::ossel::Work retired() const {
    tarnel::ossel::Work work;
    work.title = "Sky";
    work.base = m0_;
    work.shipped = m0_;
    return work;
  }

  cas::Hash32 b1_, other_;
};

TEST_F(RetireWorkTest, ABackupAtTheHeadIsRemovedAndTheWorkMarkedShippedAtMain) {
  // Without a backup there is nothing to remove on the server.
  for (const std::optional<cas::Hash32>& backup : {std::optional(b1_), std::optional<cas::Hash32>()}) {
    SCOPED_TRACE(backup ? "backed up" : "never backed up");
    desk::Desk desk = desk_with_backup(backup);
    ASSERT_TRUE(retire_work(desk, kWork, m0_, b1_));
    EXPECT_EQ(server_backup(), std::nullopt);
    const tarnel::ossel::Local on_disk = tarnel::ossel::Local::read(team_.b_folder()).value();
    EXPECT_EQ(on_disk.works.at(std::string(kWork)), retired());
    EXPECT_EQ(on_disk.at, m0_);
    EXPECT_EQ(on_disk.work, std::string(kWork));
  }
}

TEST_F(RetireWorkTest, ABackupAtAnotherCommitChangesNothingHereOrThere) {
  desk::Desk desk = desk_with_backup(other_);
  const tarnel::ossel::Local before = tarnel::ossel::Local::read(team_.b_folder()).value();
  ASSERT_TRUE(retire_work(desk, kWork, m0_, b1_));
  EXPECT_EQ(server_backup(), other_);
  EXPECT_EQ(tarnel::ossel::Local::read(team_.b_folder()).value(), before);
  EXPECT_EQ(desk.local, before);
}

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
