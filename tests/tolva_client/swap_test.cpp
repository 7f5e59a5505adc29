// Locks and ref swaps against the loopback server, with the freshness rule.

#include <gtest/gtest.h>

#include "cas/blake3.h"
#include "error/error.h"
#include "tolva_client/game_fixture.h"
#include "tolva_client/packer.h"

namespace tarnel::tolva_client::testing {
namespace {

struct Commit {
  cas::Hash32 id;
  Bytes bytes;
};

// The id is worked out here from the bytes under a fixed label, without the server. A test can
// therefore name a commit that was never sent.
Commit commit_record(std::string_view text) {
  Bytes bytes(text.begin(), text.end());
  return {cas::blake3::domain_hash("tarnel.ossel.commit.v1", bytes), bytes};
}

class Swaps : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test starts without a ready
  // server.
  void SetUp() override { ASSERT_TRUE(game.ready()); }

  Commit put(std::string_view text) {
    Commit commit = commit_record(text);
    EXPECT_TRUE(client.put_commit(commit.id, commit.bytes));
    return commit;
  }

  // The request moves main from `old` to the commit. Leaving `old` out says that main does not
  // exist yet, which is right for the first swap of a test and a mismatch after it.
  SwapRequest to_main(const Commit& commit, std::optional<cas::Hash32> old = std::nullopt) {
    SwapRequest request;
    request.ref_name = "refs/main";
    request.owner = "Ana";
    request.work = "ana/feature";
    request.expected_old = old;
    request.new_commit = commit.id;
    return request;
  }

  Json last_body(std::string_view path) {
    // The loop does not stop at the first match, so the newest request whose target ends in the
    // path is the one parsed.
    for (const auto& seen : game.server->seen()) {
      if (seen.target.ends_with(path)) last = seen;
    }
    auto value = Json::parse(last.body_text());
    return value ? *value : Json();
  }

  // The client is made from the game, so the game must be declared first. Members are built in the
  // order of declaration and destroyed in reverse.
  GameServer game;
  Tolva client = game.tolva();
  tarnel::testing::tolva_server::Request last;
};

TEST_F(Swaps, MovesARefAndSweepsTheShippedWorksLocks) {
  Commit first = put(R"({"n":1})");
  // Both locks belong to the work that the swap names as shipped. The swap should take both away
  // and leave no lock behind.
  auto held = client.lock("ana/feature", "Ana", false, {"a.png", "s.tscn#Root"});
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(std::get<LockReply::Locks>(held->value).locks.size(), 2u);

  auto swapped = client.swap(to_main(first));
  ASSERT_TRUE(swapped) << swapped.error();
  auto& done = std::get<SwapOutcome::Swapped>(swapped->value);
  EXPECT_EQ(done.swept_locks.size(), 2u);
  EXPECT_TRUE(done.locks.empty());
  Json body = last_body("/cas-ref");
  EXPECT_EQ(body.get("work")->as_str(), "ana/feature");
  // The test has not asked for the state itself by now. The swap did so on its own, because the
  // epoch was unknown.
  EXPECT_EQ(body.get("epoch")->as_i64(), 1) << "the epoch learnt from the state goes with the swap";
  // An absent old commit is sent as null and is not left out of the body.
  EXPECT_EQ(body.get("expected_old")->is_null(), true);
  auto state = client.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->main_commit, first.id);
  EXPECT_EQ(state->recent_ships.size(), 1u);
}

// An absent work or epoch is left out of the body, while an absent old commit or agent is written
// as null. The whole text is compared, so the order of members counts as well.
TEST_F(Swaps, WritesTheBodyInItsOrderWithoutWorkOrEpochWhenAbsent) {
  Commit first = put(R"({"n":1})");
  SwapRequest request = to_main(first);
  request.ref_name = "refs/works/ana/feature";
  request.work.reset();
  Fault no_epoch;  // a state answer without an epoch leaves the epoch unknown
  no_epoch.path_contains = "/state";
  no_epoch.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  game.server->fail_next(no_epoch);
  auto swapped = client.swap(request);
  ASSERT_TRUE(swapped) << swapped.error();
  EXPECT_EQ(last_body("/cas-ref").to_string(),
            R"({"ref_name":"refs/works/ana/feature","expected_old":null,"new_commit":")" + first.id.to_hex() +
                R"(","owner":"Ana","modified_targets":[],"claim_locks":[],"release_locks":[],"packs":[],)"
                R"("agent":null,"looked":false})");
}

// The first swap puts main at `first`, and no refused swap after it moves main. That is why the
// later requests can keep expecting first.id.
TEST_F(Swaps, TellsEachRefusalApart) {
  Commit first = put(R"({"n":1})");
  ASSERT_TRUE(client.swap(to_main(first)));

  // The request expects no main, but main is at `first` by now. The mismatch carries the commit
  // the server really has.
  auto stale = client.swap(to_main(first));
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ(*stale, (SwapOutcome{SwapOutcome::Mismatch{first.id}}));

  // This commit is only worked out and never put, so the server can't find it.
  Commit missing = commit_record(R"({"n":"never sent"})");
  auto lacking = client.swap(to_main(missing, first.id));
  ASSERT_TRUE(lacking);
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::Missing>(lacking->value));

  // Here the commit itself is on the server, but the parent it names is not. The swap is refused
  // as missing all the same.
  Commit orphan = put(R"({"parents":[")" + std::string(64, 'a') + R"("]})");
  auto no_parent = client.swap(to_main(orphan, first.id));
  ASSERT_TRUE(no_parent);
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::Missing>(no_parent->value));

  Commit clashing = put(R"({"clashes":["a.png"]})");
  auto unresolved = client.swap(to_main(clashing, first.id));
  ASSERT_TRUE(unresolved);
  EXPECT_EQ(*unresolved, SwapOutcome{SwapOutcome::UnresolvedConflicts{}});

  Commit second = put(R"({"n":2})");
  // Naming an agent while `looked` stays false, its default, brings this refusal. The answer
  // repeats the agent's name.
  SwapRequest by_agent = to_main(second, first.id);
  by_agent.agent = "helper";
  auto unlooked = client.swap(by_agent);
  ASSERT_TRUE(unlooked);
  EXPECT_EQ(*unlooked, SwapOutcome{SwapOutcome::LookedRequired{"helper"}});

  // The lock is on "A.PNG" and the claim is for "a.png", so targets that differ only in case block
  // one another. The conflict gives the requested target in the claim's own spelling.
  ASSERT_TRUE(client.lock("bo/other", "Bo", false, {"A.PNG"}));
  SwapRequest claiming = to_main(second, first.id);
  claiming.claim_locks = {"a.png"};
  auto blocked = client.swap(claiming);
  ASSERT_TRUE(blocked);
  auto& conflict = std::get<SwapOutcome::LockConflict>(blocked->value);
  ASSERT_EQ(conflict.blocked.size(), 1u);
  EXPECT_EQ(conflict.blocked[0].requested_target, "a.png");
  EXPECT_EQ(conflict.blocked[0].blocking_lock.work, "bo/other");
}

TEST_F(Swaps, ReadsRefusalsThatSayLittle) {
  Commit first = put(R"({"n":1})");
  // A 409 with nothing but a code still becomes an outcome, with its details left empty: no
  // current commit and an empty agent name.
  for (auto [code, outcome] : {std::pair{"cas_mismatch", SwapOutcome{SwapOutcome::Mismatch{}}},
                               std::pair{"looked_required", SwapOutcome{SwapOutcome::LookedRequired{""}}},
                               std::pair{"send_again", SwapOutcome{SwapOutcome::SendAgain{}}}}) {
    Fault terse;
    terse.path_contains = "/cas-ref";
    terse.status = 409;
    terse.code = code;
    game.server->fail_next(terse);
    auto swapped = client.swap(to_main(first));
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(*swapped, outcome) << code;
  }
  // A 410 is no outcome of a swap but an error, so the caller gets no value to look into.
  Fault gone;
  gone.path_contains = "/cas-ref";
  gone.status = 410;
  gone.code = "no_longer_kept";
  game.server->fail_next(gone);
  auto cleared = client.swap(to_main(first));
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().is_gone());
  EXPECT_EQ(TarnelError::from(cleared.error()).message(), "That version is no longer kept.");
}

TEST_F(Swaps, KeepsTheEpochThroughABusyServerAndForgetsItOnARefusal) {
  Commit first = put(R"({"n":1})");
  // Asking for the state first gives the client epoch 1, which the rest of the test then watches.
  ASSERT_TRUE(client.state());
  Fault busy;
  busy.path_contains = "/cas-ref";
  busy.status = 503;
  game.server->fail_next(busy);
  auto failed = client.swap(to_main(first));
  ASSERT_FALSE(failed);
  // A 503 says nothing about the state of the game, so the epoch is kept and the swap may be tried
  // again.
  EXPECT_TRUE(is_retryable_status(failed.error()));
  EXPECT_EQ(client.freshness().epoch.load(), 1u);

  Fault conflict;
  conflict.path_contains = "/cas-ref";
  conflict.status = 409;
  conflict.code = "cas_mismatch";
  game.server->fail_next(conflict);
  ASSERT_TRUE(client.swap(to_main(first)));
  // The mismatch came back as a value and not as an error, yet it clears the epoch, since a
  // refusal suggests that what the client knew is out of date.
  EXPECT_EQ(client.freshness().epoch.load(), kUnknown);
  // The list is emptied so that the count below covers one swap: a request for the state, then the
  // swap itself.
  game.server->forget_seen();
  ASSERT_TRUE(client.swap(to_main(first)));
  auto seen = game.server->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].target.ends_with("/state")) << "the swap first asks for the state";
}

TEST_F(Swaps, AClearingServerAsksForEverythingAgain) {
  Commit first = put(R"({"n":1})");
  // The state must be read before the server is cleared, so that the client holds the epoch from
  // before. With the epoch unknown, the swap would ask for the state first and learn the newer
  // one.
  ASSERT_TRUE(client.state());
  game.server->clear_out("team", "game");
  auto swapped = client.swap(to_main(first));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(*swapped, SwapOutcome{SwapOutcome::SendAgain{}}) << "commit was cleared with the epoch";
}

TEST_F(Swaps, SendsEverythingAgainAfterThreeDaysWithoutAnAcceptedSwap) {
  Commit first = put(R"({"n":1})");
  // A minute short of three days: the wall clock moves on while the test
  // runs, so the exact boundary cannot be hit without racing it.
  client.freshness().asked_at.store(now_secs() - 259200 + 60);
  game.server->forget_seen();
  ASSERT_TRUE(client.swap(to_main(first)));
  EXPECT_FALSE(game.server->seen().empty()) << "under three days old still goes to the server";

  Commit second = put(R"({"n":2})");
  // One second past the limit. The swap before this one was accepted, so the time has to be set
  // again here.
  client.freshness().asked_at.store(now_secs() - 259201);
  game.server->forget_seen();
  auto again = client.swap(to_main(second, first.id));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, SwapOutcome{SwapOutcome::SendAgain{}});
  EXPECT_TRUE(game.server->seen().empty()) << "nothing is asked";
  EXPECT_TRUE(client.freshness().resend_all.load());
  auto nodes = client.find_nodes_to_send({first.id});
  ASSERT_TRUE(nodes);
  EXPECT_TRUE(nodes->empty());
  EXPECT_TRUE(game.server->seen().empty()) << "every node counts as missing without asking";
  // The time is far past the limit again, but resend_all is already set, so this swap goes to the
  // server. Being accepted, it clears both the flag and the time. Without that flag the client
  // would answer SendAgain for ever.
  client.freshness().asked_at.store(now_secs() - 999999);
  auto retried = client.swap(to_main(second, first.id));
  ASSERT_TRUE(retried);
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::Swapped>(retried->value));
  EXPECT_FALSE(client.freshness().resend_all.load());
  EXPECT_EQ(client.freshness().asked_at.load(), kUnknown);
}

TEST_F(Swaps, LocksConflictAndUnlocksChange) {
  auto mine = client.lock("ana/a", "Ana", true, {"scene.tscn#Root/Door"});
  ASSERT_TRUE(mine);
  auto locks = std::get<LockReply::Locks>(mine->value).locks;
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_TRUE(locks[0].saved);
  EXPECT_EQ(last_body("/locks").to_string(),
            R"({"work":"ana/a","owner":"Ana","kind":"saved","targets":["scene.tscn#Root/Door"]})");

  // The node lock lies inside scene.tscn, so a lock on the whole file conflicts with it although
  // the two targets are spelled differently.
  auto theirs = client.lock("bo/b", "Bo", false, {"scene.tscn"});
  ASSERT_TRUE(theirs);
  auto& blocked = std::get<LockReply::Conflicts>(theirs->value).blocked;
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].blocking_lock.id, locks[0].id);

  // The id is still right but the target no longer fits it. The answer is Changed and the lock
  // stays, which is why the next unlock can still release it.
  cas::LockSpec moved = locks[0];
  moved.target = "elsewhere";
  auto changed = client.unlock("ana/a", {moved}, false);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, LockReply{LockReply::Changed{}});
  auto released = client.unlock("ana/a", locks, true);
  ASSERT_TRUE(released);
  EXPECT_EQ(std::get<LockReply::Locks>(released->value).locks, locks);
  EXPECT_EQ(last_body("/locks").to_string(),
            R"({"work":"ana/a","lock_ids":[{"expected_id":")" + locks[0].id + R"(","target":"scene.tscn#Root/Door"}],"confirm":true})");

  // A lock_conflict without a list of blocking locks is still a conflict, with nothing in it. The
  // same status with an unknown code is an error.
  Fault terse;
  terse.path_contains = "/locks";
  terse.status = 409;
  terse.code = "lock_conflict";
  game.server->fail_next(terse);
  auto empty = client.lock("ana/a", "Ana", false, {"x"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LockReply{LockReply::Conflicts{}});
  terse.code = "other";
  game.server->fail_next(terse);
  EXPECT_FALSE(client.lock("ana/a", "Ana", false, {"x"}));
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
