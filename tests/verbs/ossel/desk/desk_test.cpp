/*
 * Tests the Desk, the opened state of a hosted folder, on computer B of a two-computer team. They
 * follow one cycle: opening locks the folder and undoes an unfinished lay, the server is asked for
 * its state, files are laid with progress, and saving the local state makes it final. Changes to
 * desk.local stay in memory until save_local_state, so several tests drop a desk, or read the
 * files under .tarnel, to see what reached the disk.
 */
#include "verbs/ossel/desk/desk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "hosted/busy.h"
#include "platform/file_io.h"
#include "tree/oplog.h"
#include "verbs/ossel/desk/desk_team.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using testing::DeskTeam;
using testing::open_desk;

platform::Bytes bytes_of(std::string_view text) {
  return platform::Bytes(text.begin(), text.end());
}

// B joins without its files being laid: the state and the journal name main's version, but
// level.txt is not in the folder. The rollback test depends on this.
class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    main_ = team_.ship_on_a({{"level.txt", bytes_of("one\n")}});
    team_.join_b(main_);
  }

  std::string file_text(std::string_view name) {
    auto read = platform::read_file(team_.b_folder() / ".tarnel" / name);
    return read ? *read : std::string("<none>");
  }

  DeskTeam team_;
  cas::Hash32 main_;
};

TEST_F(DeskTest, AFolderThatIsNotHostedIsRefusedBeforeAnythingIsLocked) {
  context::Context context = team_.open_b();
  // Takes the hosted part out of an opened context, which leaves what a folder outside Tarnel
  // Ossel would have.
  context.ossel.reset();
  auto desk = open_hosted_game(context);
  ASSERT_FALSE(desk);
  EXPECT_EQ(desk.error().message(), "This game is not on Tarnel Ossel.");
  EXPECT_EQ(desk.error().kind(), ErrorKind::Broken);
  // The check has to come before the lock, so a refused folder is left without a busy file.
  EXPECT_FALSE(std::filesystem::exists(hosted::busy_path(team_.b_folder())));
}

TEST_F(DeskTest, OpensTheFolderAsJoinedWithNothingSeenYet) {
  context::Context context = team_.open_b();
  Desk desk = open_desk(context);
  EXPECT_EQ(desk.local.at, main_);
  // The state names a commit while the journal stands on a tree; right after opening the two must
  // mean the same version.
  EXPECT_EQ(desk.standing(), desk.ossel.tree_root_of(main_).value());
  EXPECT_EQ(desk.seen, tolva_client::State{});
  auto head = desk.head_commit();
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->author, "Ana");
}

TEST_F(DeskTest, ASecondDeskOnTheFolderWaitsUntilTheFirstIsDropped) {
  std::mutex order_lock;
  std::vector<std::string> order;
  auto note = [&](std::string event) {
    std::lock_guard guard(order_lock);
    order.push_back(std::move(event));
  };
  std::atomic<bool> first_open = false;
  std::thread first([&] {
    context::Context context = team_.open_b();
    {
      Desk desk = open_desk(context);
      // Set only once the first desk is open, so the main thread cannot reach the folder before
      // it.
      first_open = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Noted while the desk is still open. Noted after the scope, it would race with the second
      // opening, and the order would prove nothing.
      note("first dropped");
    }
  });
  while (!first_open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  context::Context context = team_.open_b();
  {
    Desk second = open_desk(context);
    note("second opened");
  }
  // After the join no other thread touches order, so it can be read without the lock.
  first.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first dropped", "second opened"}));
}

TEST_F(DeskTest, TheServersStateIsTakenOnlyWhenItIsReached) {
  context::Context context = team_.open_b();
  Desk desk = open_desk(context);
  // Joining left main_ here. Clearing it makes a wrong write by server_state visible.
  desk.local.main = cas::Hash32{};

  // An overloaded server counts as unreachable: nothing changes.
  tarnel::testing::tolva_server::Fault overloaded;
  overloaded.method = "GET";
  overloaded.path_contains = "/state";
  overloaded.status = 503;
  overloaded.code = "overloaded";
  // The same fault has to outlast two calls, server_state and require_server.
  overloaded.times = 20;
  team_.computers.team.server().fail_next(overloaded);
  auto offline = desk.server_state();
  ASSERT_TRUE(offline) << offline.error();
  // For server_state an unreachable server is an answer, false, and not an error; require_server
  // below makes it one.
  EXPECT_FALSE(*offline);
  EXPECT_EQ(desk.local.main, cas::Hash32{});
  EXPECT_EQ(file_text("seen"), "<none>");
  auto required = desk.require_server();
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message(), "Could not reach Tarnel.");
  EXPECT_EQ(
      required.error().hints(),
      std::vector<std::string>{
          "Check your internet connection and try again. Your work is saved on this computer."});
}

TEST_F(DeskTest, AReachedServerNamesMainAndIsRemembered) {
  context::Context context = team_.open_b();
  Desk desk = open_desk(context);
  desk.local.main = cas::Hash32{};
  auto online = desk.server_state();
  ASSERT_TRUE(online) << online.error();
  EXPECT_TRUE(*online);
  EXPECT_EQ(desk.seen.main_commit, main_);
  EXPECT_EQ(desk.local.main, main_);
  // What the server said is written to disk by server_state itself, with no save_local_state;
  // local.main, in contrast, is changed in memory.
  EXPECT_EQ(Local::read_seen(team_.b_folder()), desk.seen);
  // Only in memory until the state is saved.
  EXPECT_EQ(Local::read(team_.b_folder())->main, main_);
}

TEST_F(DeskTest, OnlySavingTheLocalStateWritesItAndTheJournal) {
  const std::string state_before = file_text("state");
  const std::string journal_before = file_text("journal");
  Work work;
  work.title = "New level";
  work.base = main_;
  {
    context::Context context = team_.open_b();
    Desk desk = open_desk(context);
    desk.local.works["ana/new-level"] = work;
    desk.local.work = "ana/new-level";
  }
  // The first desk was dropped with its changes unsaved, so both files must still have the same
  // bytes.
  EXPECT_EQ(file_text("state"), state_before);
  EXPECT_EQ(file_text("journal"), journal_before);

  context::Context context = team_.open_b();
  Desk desk = open_desk(context);
  desk.local.works["ana/new-level"] = work;
  desk.local.work = "ana/new-level";
  // Plants the mark that a lay leaves behind. Saving the state has to remove it, or the next
  // opening would take the lay for unfinished and roll it back.
  team_.computers.scratch.write(
      team_.b_folder().lexically_relative(team_.computers.scratch.path()) / ".tarnel/moving", "{}");
  ASSERT_TRUE(desk.save_local_state("start"));
  EXPECT_EQ(Local::read(team_.b_folder())->work, "ana/new-level");
  EXPECT_FALSE(std::filesystem::exists(team_.b_folder() / ".tarnel/moving"));
  auto log = tree::oplog::OpLog::open(Local::path(team_.b_folder(), "log"));
  ASSERT_TRUE(log);
  auto last = log->head();
  ASSERT_TRUE(last && *last);
  // The text passed to save_local_state becomes the verb of the newest log entry.
  EXPECT_EQ((*last)->verb, "start");
}

TEST_F(DeskTest, WorksAreFoundByNameAndTheFolderMustStillBeOnTheOneStarted) {
  context::Context context = team_.open_b();
  Desk desk = open_desk(context);
  Work work;
  // A title the shell would act on: inside double quotes, $(...) would run when the hint is
  // pasted. The hint therefore has this title in single quotes, while the plain "New sky" gets
  // double quotes.
  work.title = "Boss $(touch pwned) fight";
  work.base = main_;
  desk.local.works["ana/boss"] = work;
  desk.local.work = "ana/other";

  auto missing = desk.work_named("ana/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Nothing is known of \"ana/nothing\".");
  ASSERT_TRUE(desk.work_named_mut("ana/boss"));
  (*desk.work_named_mut("ana/boss"))->title = work.title;

  struct Case {
    std::string name;
    std::string message;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"ana/boss",
       "This folder was turned to another piece of work in the meantime, so \"Boss $(touch pwned) "
       "fight\" was left as it was.",
       "Go back to it with tarnel start 'Boss $(touch pwned) fight', then try again."},
      {"ben/new-sky",
       "This folder was turned to another piece of work in the meantime, so \"New sky\" was left "
       "as "
       "it was.",
       "Go back to it with tarnel start \"New sky\", then try again."},
  };
  for (const Case& c : cases) {
    // "ana/boss" has a record and is told by its title. "ben/new-sky" has none, so its title is
    // made from the name: the part after the slash, with a space for the dash and a capital first
    // letter.
    auto refused = desk.back_to_work(c.name);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), c.message);
    EXPECT_EQ(refused.error().hints(), std::vector<std::string>{c.hint});
  }
  desk.local.work = "ana/boss";
  EXPECT_TRUE(desk.back_to_work("ana/boss"));
}

TEST_F(DeskTest, TheProgressDisplayEndsAlsoWhenTheLayFails) {
  context::Context context = team_.open_b();
  Desk desk = open_desk(context);
  // An id that names no stored tree, so that the lay fails.
  cas::Hash32 nowhere;
  nowhere.bytes.fill(0x5a);
  context::Progress busy;
  busy.step = "Getting the latest";
  // Opens the display before the lay. Without this report, a lay that failed early could pass with
  // nothing to close.
  context.progress(busy);
  EXPECT_FALSE(desk.lay_with_progress(nowhere, {}));
  ASSERT_FALSE(team_.progress.empty());
  EXPECT_EQ(team_.progress.back(), std::nullopt);
}

// Bytes that do not compress, so that fetching them takes several batches.
platform::Bytes noise(std::size_t size) {
  platform::Bytes bytes;
  // An xorshift generator: a state of zero would stay zero for good, so the start must not be
  // zero. A fixed start gives the same bytes on each run.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes.push_back(static_cast<std::uint8_t>(state));
  }
  return bytes;
}

TEST_F(DeskTest, LayingSumsTheFetchedBytesAsProgressAndEndsTheDisplay) {
  // 3 << 20 is 3,145,728 bytes.
  const platform::Bytes art = noise(3 << 20);
  const cas::Hash32 next =
      team_.ship_on_a({{"level.txt", bytes_of("one\n")}, {"art.bin", art}}, main_);
  context::Context context = team_.open_b();
  Desk desk = open_desk(context);
  const cas::Hash32 root = desk.ossel.tree_root_of(next).value();
  auto laid = desk.lay_with_progress(root, {});
  ASSERT_TRUE(laid) << laid.error();

  EXPECT_EQ(desk.standing(), root);
  EXPECT_EQ(platform::read_file(team_.b_folder() / "art.bin").value(),
            std::string(art.begin(), art.end()));
  // At least one report of bytes and then the empty one that ends the display.
  ASSERT_GE(team_.progress.size(), 2u);
  EXPECT_EQ(team_.progress.back(), std::nullopt);
  std::uint64_t last = 0;
  // Leaves out the last report, which is empty. Each other one must be larger than the one before,
  // so the numbers are running sums and not the sizes of single batches.
  for (std::size_t i = 0; i + 1 < team_.progress.size(); ++i) {
    ASSERT_TRUE(team_.progress[i]);
    EXPECT_GT(team_.progress[i]->bytes_done, last) << "the sum grows batch by batch";
    last = team_.progress[i]->bytes_done;
  }
  // A lower bound, because the fetch may carry more than the bytes of art.bin.
  EXPECT_GE(last, art.size());
}

// A lay whose folder state was never saved (the operation stopped after
// it): the next opening puts the folder back on the commit the state names.
TEST_F(DeskTest, OpeningRollsBackALayWhoseStateWasNotSaved) {
  const cas::Hash32 next =
      team_.ship_on_a({{"level.txt", bytes_of("two\n")}, {"art.bin", noise(1000)}}, main_);
  {
    context::Context context = team_.open_b();
    Desk desk = open_desk(context);
    ASSERT_TRUE(desk.lay_with_progress(desk.ossel.tree_root_of(next).value(), {}));
    // A finished lay still leaves its mark; only saving the state clears it, and this desk is
    // dropped before that.
    ASSERT_TRUE(std::filesystem::exists(team_.b_folder() / ".tarnel/moving"));
  }
  context::Context context = team_.open_b();
  Desk desk = open_desk(context);
  // The state still names main_, so opening takes the journal back to that commit's tree.
  EXPECT_EQ(desk.standing(), desk.ossel.tree_root_of(main_).value());
  EXPECT_FALSE(std::filesystem::exists(team_.b_folder() / "art.bin"));
  EXPECT_FALSE(std::filesystem::exists(team_.b_folder() / "level.txt"))
      << "joining laid no files, so none is put back";
  EXPECT_FALSE(std::filesystem::exists(team_.b_folder() / ".tarnel/moving"));
  // The copy of the earlier journal has to go together with the mark, so that nothing is left to
  // roll back a second time.
  EXPECT_FALSE(std::filesystem::exists(team_.b_folder() / ".tarnel/journal-before"));
}

TEST(CurrentWork, IsTheNamedWorkUnlessItShippedWholeOrIsUnknown) {
  cas::Hash32 save;
  save.bytes.fill(7);
  Work fresh;
  Work shipped_whole;
  shipped_whole.shipped = save;
  // Shipped once and then saved again: the head brings the work back to being current, although
  // shipped stays set.
  Work saved_since_shipping = shipped_whole;
  saved_since_shipping.head = save;
  struct Case {
    std::optional<std::string> named;
    std::optional<Work> record;
    bool current;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false},
      {"ana/gone", std::nullopt, false},
      {"ana/x", fresh, true},
      {"ana/x", shipped_whole, false},
      {"ana/x", saved_since_shipping, true},
  };
  for (const Case& c : cases) {
    Local local;
    local.work = c.named;
    // Records are stored only under "ana/x", so "ana/gone" names a work the folder does not know.
    if (c.record) local.works["ana/x"] = *c.record;
    auto current = current_work(local);
    EXPECT_EQ(current.has_value(), c.current) << c.named.value_or("<none>");
    if (current) {
      EXPECT_EQ(current->name, "ana/x");
    }
  }
}

}  // namespace
}  // namespace tarnel::verbs::ossel::desk
