/*
 * Runs push against a loopback test server and checks both ends of it: the requests the server
 * saw, and what the work's branch, its locks and the state on disk hold afterwards. SetUp ships a
 * first version of main from A, joins B to it and records a save on B that the server has not got,
 * so a push has packs, a commit record and a ref swap to send. The tests then script refusals of
 * the swap or a server that stops answering, and compare the outcome with the request log. The log
 * is cleared just before the push under test, because the counts run over the whole of it.
 */
#include "verbs/ossel/desk/push.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "json/json.h"
#include "tolva_client/locks.h"
#include "tree/oplog.h"
#include "verbs/ossel/desk/other_copy.h"
#include "verbs/ossel/desk/history_team.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using tarnel::ossel::CommitKind;
using tarnel::testing::tolva_server::Fault;
using tarnel::testing::tolva_server::Request;
using testing::bytes_of;
using testing::HistoryTeam;
using testing::main_commit;
using testing::open_desk;
using testing::picture;
using testing::save_of;

// Also the tail of the branch's name on the server, refs/works/bea/sky, which server_branch looks
// up.
constexpr std::string_view kWork = "bea/sky";

// The method must match exactly, the path only in part, so "/commits/" finds a record of any id
// and "/commits/" with an id after it finds just that one.
bool is(const Request& request, std::string_view method, std::string_view path_part) {
  return request.method == method && request.path.find(path_part) != std::string::npos;
}

std::size_t count_of(const std::vector<Request>& requests, std::string_view method,
                     std::string_view path_part) {
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(),
                    [&](const Request& r) { return is(r, method, path_part); }));
}

// The claims of each swap asked, in order.
std::vector<std::vector<std::string>> claims_asked(const std::vector<Request>& requests) {
  // A swap that claims nothing still adds an empty list, so the outer size is the number of swaps
  // asked. The body must be JSON with an array under claim_locks; the dereferences below rely on
  // it.
  std::vector<std::vector<std::string>> claims;
  for (const Request& request : requests) {
    if (!is(request, "POST", "/cas-ref")) continue;
    auto body = Json::parse(request.body_text());
    claims.emplace_back();
    for (const Json& target : *body->get("claim_locks")->if_array())
      claims.back().push_back(*target.if_string());
  }
  return claims;
}

// A joined B whose work bea/sky, begun from main's m0, has one save b1
// that changes a text file and adds a picture. Main holds a picture the
// work does not touch.
class PushTest : public ::testing::TestWithParam<bool> {
 protected:
  // The test's parameter decides whether the server speaks TLS.
  PushTest() : team_(GetParam()) {}

  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    // The order matters: B can only join a main that exists, and the save needs an open desk to be
    // recorded through. The save goes into B's own commit cache and is not uploaded, which leaves
    // the sending to push.
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of("one\n")}, {"art/old.png", picture("old")}},
                            std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    team_.join_b(m0_);
    context_.emplace(team_.open_b());
    desk_.emplace(open_desk(*context_));
    b1_ =
        save_on_b({{"level.txt", bytes_of("two\n")}, {"art/sky.png", picture("sky")}}, b1_parent());
    Work work;
    work.title = "Sky";
    work.base = m0_;
    work.head = b1_;
    desk_->local.works[std::string(kWork)] = work;
    desk_->local.work = std::string(kWork);
    // The server's state is read before the log is cleared, so this look is not counted among the
    // requests of the push under test.
    ASSERT_TRUE(desk_->server_state().value());
    team_.server().forget_seen();
  }

  cas::Hash32 b1_parent() const { return m0_; }

  // Makes the save's tree from the parent's tree with `files` laid over it, so a later save need
  // only name what it changes. The work's head is not moved; the caller sets it, or push would
  // still send the old one.
  cas::Hash32 save_on_b(const testing::Files& files, const cas::Hash32& parent) {
    return team_.record(desk_->ossel, save_of(std::string(kWork), m0_, {parent}), files, parent);
  }

  // Expects that push gives an outcome at all, not that the work was sent: a refused or
  // unreachable push also comes back as an outcome, with `sent` false and perhaps a failure to
  // tell.
  PushOutcome push_ok() {
    auto outcome = push(*desk_, kWork);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome.value_or(PushOutcome{});
  }

  // Makes the next `times` swaps fail with 409 and `code`. A test has to use up the faults it asks
  // for, or the rest would hit a later push.
  void fail_swaps(std::string code, int times, std::string body = {}) {
    Fault fault;
    fault.method = "POST";
    fault.path_contains = "/cas-ref";
    fault.status = 409;
    fault.code = std::move(code);
    fault.body = std::move(body);
    fault.times = times;
    team_.server().fail_next(fault);
  }

  // A 503 stands for a server that cannot be reached; push then treats the handle as offline.
  void unreachable(std::string method, std::string path_part) {
    Fault fault;
    fault.method = std::move(method);
    fault.path_contains = std::move(path_part);
    fault.status = 503;
    fault.code = "overloaded";
    team_.server().fail_next(fault);
  }

  // Looks into the server's own records and not through B's client, so the answer does not depend
  // on what B believes. Nothing is given while the branch has never been made.
  std::optional<cas::Hash32> server_branch() {
    auto game = team_.server().game(team_.computers.team.address().org,
                                    team_.computers.team.address().game);
    auto found = game.refs.find("refs/works/" + std::string(kWork));
    if (found == game.refs.end()) return std::nullopt;
    return found->second;
  }

  // Sorted by bytes, so capital letters come first: "ART/SKY.PNG" stands before "art/sky.png".
  std::vector<std::string> server_lock_targets() {
    auto game = team_.server().game(team_.computers.team.address().org,
                                    team_.computers.team.address().game);
    std::vector<std::string> targets;
    for (const auto& lock : game.locks) targets.push_back(lock.target);
    std::sort(targets.begin(), targets.end());
    return targets;
  }

  // Reads the state file anew instead of desk_->local, which shows that push wrote the mark down
  // and did not only change it in memory.
  std::optional<cas::Hash32> sent_on_disk() {
    const Local local = Local::read(team_.b_folder()).value();
    auto work = local.works.find(std::string(kWork));
    return work == local.works.end() ? std::nullopt : work->second.sent;
  }

  // The desk is opened on the context, so it is declared after it and therefore destroyed before
  // it.
  HistoryTeam team_;
  std::optional<context::Context> context_;
  std::optional<Desk> desk_;
  cas::Hash32 m0_, b1_;
};

// The third field of the outcome lists locks newly claimed and the fourth those let go. Of the two
// files in the save only the picture is claimed; the text file is not.
TEST_P(PushTest, SendsTheSavesThenMovesTheRefAndASecondPushSendsNoPack) {
  const PushOutcome first = push_ok();
  EXPECT_EQ(first, (PushOutcome{true, "", {"art/sky.png"}, {}}));
  EXPECT_EQ(server_branch(), b1_);
  EXPECT_EQ(sent_on_disk(), b1_);
  auto log = tree::oplog::OpLog::open(Local::path(team_.b_folder(), "log"));
  ASSERT_TRUE(log);
  EXPECT_EQ((*log->head())->verb, "send");

  const std::vector<Request> sent = team_.server().seen();
  EXPECT_GE(count_of(sent, "PUT", "/packs/"), 1u);
  // The record goes as this computer cached it, byte for byte, before the
  // swap that names it.
  auto put = std::find_if(sent.begin(), sent.end(),
                          [](const Request& r) { return is(r, "PUT", "/commits/"); });
  ASSERT_NE(put, sent.end());
  EXPECT_NE(put->path.find(b1_.to_hex()), std::string::npos);
  EXPECT_EQ(put->body, *Commit::read_cached(desk_->ossel, b1_));
  auto swap = std::find_if(sent.begin(), sent.end(),
                           [](const Request& r) { return is(r, "POST", "/cas-ref"); });
  // Both iterators point into the same copy of the log, so their distances from its start give the
  // order in which the server saw the two requests.
  EXPECT_LT(put - sent.begin(), swap - sent.begin());

  ASSERT_TRUE(desk_->server_state().value());
  team_.server().forget_seen();
  // The swap is asked even though the branch already stands on b1, but content and record stay
  // home, and the lock held since the first push is not reported as new.
  EXPECT_EQ(push_ok(), (PushOutcome{true, "", {}, {}}));
  const std::vector<Request> again = team_.server().seen();
  EXPECT_EQ(count_of(again, "PUT", "/packs/"), 0u);
  EXPECT_EQ(count_of(again, "PUT", "/commits/"), 0u);
  EXPECT_EQ(count_of(again, "POST", "/cas-ref"), 1u);
}

TEST_P(PushTest, ALaterSaveSendsOnlyWhatTheServerLacks) {
  ASSERT_TRUE(push_ok().sent);
  const cas::Hash32 b2 = save_on_b({{"level.txt", bytes_of("three\n")}}, b1_);
  desk_->local.works[std::string(kWork)].head = b2;
  team_.server().forget_seen();
  EXPECT_TRUE(push_ok().sent);
  const std::vector<Request> sent = team_.server().seen();
  ASSERT_EQ(count_of(sent, "PUT", "/commits/"), 1u);
  // Together with the count above, this shows that the one record sent is b2's and that its parent
  // b1 is not sent again.
  EXPECT_EQ(count_of(sent, "PUT", "/commits/" + b2.to_hex()), 1u);
  EXPECT_EQ(server_branch(), b2);
}

// These tests run once over each transport. PushAnswersTest inherits the fixture but not the
// tests, so it needs an instantiation of its own further down.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, PushTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// The rest speaks plain HTTP only.
class PushAnswersTest : public PushTest {};

// With no head there is nothing to send, so the push counts as done and `sent` is true without a
// single request.
TEST_P(PushAnswersTest, AWorkWithoutSavesIsSentWithoutAskingTheServer) {
  desk_->local.works[std::string(kWork)].head.reset();
  EXPECT_EQ(push_ok(), (PushOutcome{true, "", {}, {}}));
  EXPECT_TRUE(team_.server().seen().empty());
}

TEST_P(PushAnswersTest, EachAnswerOfTheSwapEndsThePushAsItSays) {
  const std::string kept_saving = "Others kept saving to this work at the same moment.";
  struct Case {
    std::string code;
    int times;
    bool sent;
    std::string failure;
  };
  // The first three answers end the push after one swap. A moved ref and a request to send again
  // are tried anew, up to four swaps in all, and only then does the push give up with a message.
  const std::vector<Case> cases = {
      {"missing_commit", 1, false, "as asked"},
      {"looked_required", 1, false, ""},
      {"unresolved_conflicts", 1, false, ""},
      {"cas_mismatch", 4, false, kept_saving},
      {"send_again", 4, false, kept_saving},
      {"cas_mismatch", 1, true, ""},
      {"send_again", 3, true, ""},
  };
  for (const Case& c : cases) {
    team_.server().forget_seen();
    fail_swaps(c.code, c.times);
    const PushOutcome outcome = push_ok();
    EXPECT_EQ(outcome.sent, c.sent) << c.code << " x" << c.times;
    EXPECT_EQ(outcome.failure, c.failure) << c.code << " x" << c.times;
    const std::vector<Request> asked = team_.server().seen();
    // Refused swaps plus the one that lands, capped at four tries: one cas_mismatch and then
    // success makes 1 + 1 = 2, four refusals make 4, and a single missing_commit makes 1.
    EXPECT_EQ(count_of(asked, "POST", "/cas-ref"),
              static_cast<std::size_t>(std::min(c.times + int(c.sent), 4)))
        << c.code << " x" << c.times;
    // A ref that moved is looked at again before the next try.
    if (c.code == "cas_mismatch") {
      // There is one look for each refusal, the last one included: four refusals give four looks,
      // while one refusal gives one look for two swaps.
      EXPECT_EQ(count_of(asked, "GET", "/state"), static_cast<std::size_t>(c.times));
    }
    if (!c.sent) {
      EXPECT_EQ(server_branch(), std::nullopt) << c.code;
      EXPECT_EQ(sent_on_disk(), std::nullopt) << c.code;
    }
    if (c.sent) break;
  }
  EXPECT_EQ(server_branch(), b1_);
  EXPECT_EQ(sent_on_disk(), b1_);
}

TEST_P(PushAnswersTest, ATargetRefusedForALockIsNotAskedForAgain) {
  const Json conflicts = Json::obj(
      {{"error", Json("lock_conflict")},
       {"message", Json("Another work holds some of that.")},
       {"conflicts",
        Json::array({Json::obj(
            {{"requested_target", Json("art/sky.png")},
             {"blocking_lock", tolva_client::lock_to_json(cas::LockSpec{
                                   "lk90", "art/sky.png", "cy/paint", "Cy", false, 1})}})})}});
  // The refusal is scripted and no such lock exists on the server, so the empty lock list at the
  // end means that the second swap really left the target out.
  fail_swaps("lock_conflict", 1, conflicts.to_string());
  EXPECT_EQ(push_ok(), (PushOutcome{true, "", {}, {}}));
  const std::vector<Request> asked = team_.server().seen();
  // The first swap claims the picture and the second claims nothing. The save itself still goes
  // through, so losing a lock does not hold back the work.
  EXPECT_EQ(claims_asked(asked), (std::vector<std::vector<std::string>>{{"art/sky.png"}, {}}));
  EXPECT_EQ(count_of(asked, "GET", "/state"), 1u);
  EXPECT_EQ(server_lock_targets(), std::vector<std::string>{});
}

TEST_P(PushAnswersTest, SavedLocksNoLongerNeededAreLetGoAndClaimedOnesKept) {
  auto client = desk_->ossel.need_server();
  ASSERT_TRUE(client);
  // A saved lock of a file the work changed in an earlier save but no
  // longer does, one the person claimed, and one it holds already under
  // another letter case.
  ASSERT_TRUE((*client)->lock(kWork, "Bea", true, {"art/old.png", "ART/SKY.PNG"}));
  ASSERT_TRUE((*client)->lock(kWork, "Bea", false, {"notes/plan.png"}));
  // The desk's picture of the server dates from SetUp, before these locks were made, so it has to
  // be read again for push to weigh them.
  ASSERT_TRUE(desk_->server_state().value());
  // Only art/old.png is let go, as the work does not change it. No new lock is reported for
  // art/sky.png, although the server lists that spelling afterwards, because the work already held
  // the file as ART/SKY.PNG.
  EXPECT_EQ(push_ok(), (PushOutcome{true, "", {}, {"art/old.png"}}));
  EXPECT_EQ(server_lock_targets(),
            (std::vector<std::string>{"ART/SKY.PNG", "art/sky.png", "notes/plan.png"}));
}

TEST_P(PushAnswersTest, AnUnreachableServerLeavesTheWorkUnsent) {
  struct Case {
    std::string method;
    std::string path;
    bool before;  // made offline before the push
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"GET", "/state", true, ""},
      {"PUT", "/packs/", false, "The server stopped answering."},
      {"POST", "/cas-ref", false, "The server stopped answering."},
  };
  for (const Case& c : cases) {
    // Each case with a handle of its own: offline lasts for the handle.
    desk_.reset();
    context_.emplace(team_.open_b());
    desk_.emplace(open_desk(*context_));
    // The freshly opened desk is given the work by hand, with b1 as its head and nothing marked as
    // sent.
    desk_->local.works[std::string(kWork)] =
        Work{"Sky", std::nullopt, m0_, b1_, std::nullopt, std::nullopt};
    unreachable(c.method, c.path);
    if (c.before) {
      EXPECT_FALSE(desk_->server_state().value());
    }
    // Cleared after the look that took the handle offline, or that request would spoil the check
    // that an offline push asks nothing.
    team_.server().forget_seen();
    // A handle already offline gives an empty failure, while one that loses the server during the
    // push says so. Even when the packs got through and only the swap failed, the branch does not
    // exist.
    EXPECT_EQ(push_ok(), (PushOutcome{false, c.failure, {}, {}})) << c.path;
    EXPECT_TRUE(desk_->ossel.offline()) << c.path;
    if (c.before) {
      EXPECT_TRUE(team_.server().seen().empty());
    }
    EXPECT_EQ(server_branch(), std::nullopt);
  }
}

TEST_P(PushAnswersTest, AServerCopyThisFolderHoldsIsOnlyMarkedSent) {
  ASSERT_TRUE(push_ok().sent);
  Work& work = desk_->local.works[std::string(kWork)];
  work.sent.reset();
  auto same = bring_in_other_copy(*desk_, kWork);
  ASSERT_TRUE(same) << same.error();
  // False means that nothing had to be combined. The missing mark is filled in all the same, and
  // `work` refers to the desk's own entry, so the change shows here.
  EXPECT_FALSE(*same);
  EXPECT_EQ(work.sent, b1_);

  // A later save here: the server's copy is in its history.
  const cas::Hash32 b2 = save_on_b({{"level.txt", bytes_of("three\n")}}, b1_);
  work.head = b2;
  work.sent.reset();
  auto behind = bring_in_other_copy(*desk_, kWork);
  ASSERT_TRUE(behind) << behind.error();
  EXPECT_FALSE(*behind);
  EXPECT_EQ(work.head, b2);
  // The mark names the commit the server holds, b1, and not the newer head b2, which still has to
  // be sent.
  EXPECT_EQ(work.sent, b1_);
}

INSTANTIATE_TEST_SUITE_P(Plain, PushAnswersTest, ::testing::Values(false));

}  // namespace
}  // namespace tarnel::verbs::ossel::desk
