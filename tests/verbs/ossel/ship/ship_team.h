#pragma once
// B's folder of a hosted game for the tests of the ship's pieces: main's
// first commit m0 holds a few files, B joined at m0 with them laid, and B
// records saves of its work on its own handle, by a person or an agent.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "verbs/ossel/desk/history_team.h"

namespace tarnel::verbs::ossel::ship::testing {

using desk::testing::bytes_of;
using desk::testing::Files;
using desk::testing::HistoryTeam;
using desk::testing::main_commit;
using desk::testing::open_desk;
using desk::testing::save_of;
using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;

inline constexpr std::string_view kWork = "bea/sky";

class ShipTeam : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of("one\n")}, {"code.lua", bytes_of("x  =  1\n")}},
                            std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    team_.join_b_with_files(m0_);
    context_.emplace(team_.open_b());
  }

  // A save of the work on B over `parent`'s tree, with the message's first
  // line as its title; `saved_by` names the agent that made it.
  cas::Hash32 save(desk::Desk& desk, const Files& files, const cas::Hash32& parent, std::string message,
                   std::optional<std::string> saved_by = std::nullopt,
                   std::vector<cas::Hash32> more_parents = {}) {
    std::vector<cas::Hash32> parents{parent};
    parents.insert(parents.end(), more_parents.begin(), more_parents.end());
    Commit commit = save_of(std::string(kWork), m0_, parents);
    commit.message = std::move(message);
    commit.saved_by = std::move(saved_by);
    return team_.record(desk.ossel, commit, files, parent);
  }

  // Makes the work current in the Desk's state with `head` as its latest save.
  void work_at(desk::Desk& desk, std::optional<cas::Hash32> head) {
    tarnel::ossel::Work work;
    work.title = "Sky";
    work.base = m0_;
    work.head = head;
    desk.local.works[std::string(kWork)] = work;
    desk.local.work = std::string(kWork);
  }

  HistoryTeam team_;
  std::optional<context::Context> context_;
  cas::Hash32 m0_;
};

}  // namespace tarnel::verbs::ossel::ship::testing
