/*
 * Saves B's work end to end against a test server and compares what came of it in four places: the
 * returned Saved, the lines told, the state in B's folder and the server's refs. The fixture puts
 * m0 on main and joins B to it; a test then writes files, saves in a fresh context and looks at
 * the results. B starts on main with no work, so a test's first successful save has to carry a
 * name. team_.lines holds the output of the latest run alone, because it is cleared before each
 * one.
 */
#include "verbs/ossel/save/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ossel/local.h"
#include "platform/file_io.h"
#include "verbs/catch_up.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"
#include "verbs/save.h"

namespace tarnel::verbs::ossel::save {
namespace {

namespace fs = std::filesystem;

using desk::testing::all_lines;
using desk::testing::bytes_of;
using desk::testing::CommitKind;
using desk::testing::HistoryTeam;
using desk::testing::main_commit;
using desk::testing::picture;

constexpr std::string_view kWork = "bea/cookie-jar";

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::ranges::find(lines, line) != lines.end();
}

// B joined main's m0 (a text file and two pictures) with every file laid,
// and signs as Bea Fisher.
class HostedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of("one\ntwo\nthree\n")},
                             {"art/old.png", picture("old")},
                             {"art/sky.png", picture("sky")}},
                            std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    join(m0_);
    context_.emplace(team_.open_b());
  }

  // The one step a derived fixture changes: SetUp calls it after refs/main exists and before the
  // context is opened.
  virtual void join(const cas::Hash32& main) { team_.join_b_with_files(main); }

  void write(const std::string& path, const platform::Bytes& bytes) {
    desk::testing::write_aged(team_.b_folder() / path, bytes);
  }
  std::string read(const std::string& path) {
    return platform::read_file(team_.b_folder() / path).value_or("<none>");
  }

  // Each save in a context of its own, as each run of the program has: a
  // server found unreachable stays so for the rest of one operation.
  TarnelResult<Saved> save(SaveArgs args = {}) {
    // emplace evaluates open_b() before it drops the old value, so without the reset two contexts
    // would be open on B's folder at once.
    context_.reset();
    context_.emplace(team_.open_b());
    team_.lines.clear();
    return verbs::save(*context_, args);
  }
  Saved saved(SaveArgs args = {}) {
    auto made = save(std::move(args));
    EXPECT_TRUE(made) << made.error() << "\n" << all_lines(team_.lines);
    return made.value_or(Saved{});
  }
  Saved saved_as(std::string message) {
    SaveArgs args;
    args.message = std::move(message);
    return saved(args);
  }

  // Reads the folder's state again at each call, so tests see what a save wrote down and not what
  // a context holds in memory.
  tarnel::ossel::Local local() { return tarnel::ossel::Local::read(team_.b_folder()).value(); }

  std::optional<cas::Hash32> server_branch(std::string_view name) {
    auto game = team_.server().game(team_.computers.team.address().org, team_.computers.team.address().game);
    auto found = game.refs.find("refs/works/" + std::string(name));
    if (found == game.refs.end()) return std::nullopt;
    return found->second;
  }

  // A ships `files` over main's m0 as main's second commit.
  cas::Hash32 ship_from_a(const desk::testing::Files& files) {
    const cas::Hash32 m1 =
        team_.commit_on_a(main_commit(CommitKind::Ship, {m0_}, 2, "Ana", "Ana's fix"), files, m0_);
    team_.move_ref("refs/main", m0_, m1);
    return m1;
  }

  HistoryTeam team_;
  cas::Hash32 m0_;
  std::optional<context::Context> context_;
};

// What the work's last save holds at `path`.
std::string saved_at(context::Context& context, const cas::Hash32& head, const std::string& path) {
  desk::Desk desk = desk::testing::open_desk(context);
  // Reads the commit's tree out of the store, so the file in the folder plays no part; a path the
  // tree lacks gives an empty string.
  const cas::Hash32 root = desk.ossel.tree_root_of(head).value();
  return desk::testing::texts_under(desk.ossel, root)[path];
}

bool one_version(const std::string& bytes, std::size_t size) {
  // The size goes first, which keeps front() from an empty string as long as size is not 0. A
  // version is one letter repeated, so any other letter means a mix: "aab" fails at the b.
  return bytes.size() == size && bytes.find_first_not_of(bytes.front()) == std::string::npos;
}

// An engine baking data rewrites a file in place, a megabyte at a time,
// all the while the save reads it. Whatever is stored is a version the
// file held whole; a file left out for it says so and stays unsaved.
TEST_F(HostedSaveTest, AFileRewrittenWhileItIsReadIsNeverStoredAsAMixOfVersions) {
  constexpr std::size_t kSize = 48 * 1048576;
  // kSize has to stay a multiple of this (48 pieces here), or the last write of a round would run
  // past the end and make the file longer.
  constexpr std::size_t kPiece = 1048576;
  const std::string path = "bake.bin";
  // The writer below uses only 'b' to 'u' (round % 20 is 0 to 19), so an 'a' found in the store
  // later can come only from this first save.
  write(path, platform::Bytes(kSize, 'a'));
  saved_as("cookie jar");
  const fs::path file = team_.b_folder() / path;

  std::atomic<bool> stop = false;
  std::thread baking([&] {
    // Opened without O_TRUNC, so the file keeps its size and old bytes: halfway through a round
    // its front is the new version and its rest the one before.
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int round = 0; !stop; ++round) {
      const std::string version(kPiece, static_cast<char>('b' + round % 20));
      // Each round is written whole, so the file ends as one version.
      for (std::size_t at = 0; at < kSize; at += kPiece) {
        ASSERT_EQ(::pwrite(fd, version.data(), kPiece, static_cast<off_t>(at)),
                  static_cast<ssize_t>(kPiece));
      }
      // A second later each round, as a clock finer than the file system's
      // would have it.
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000 + round, 0}};
      // Only the modification time is set, as UTIME_OMIT leaves the access time alone. Round 0
      // gets 1700000000 and round 1 gets 1700000001, so no two rounds share a time.
      ASSERT_EQ(::futimens(fd, times), 0);
    }
    ::close(fd);
  });
  auto during = save();
  // The writer is stopped and joined before the result is asserted: a failed ASSERT returns from
  // the test, and destroying a thread that is still joinable ends the program.
  stop = true;
  baking.join();
  ASSERT_TRUE(during) << during.error() << "\n" << all_lines(team_.lines);

  const cas::Hash32 head = *local().works.at(std::string(kWork)).head;
  const std::string stored = saved_at(*context_, head, path);
  EXPECT_TRUE(one_version(stored, kSize)) << "a mix of versions was stored";
  const std::string left_out =
      "! bake.bin was changing while Tarnel read it, so it is left out of this save and stays "
      "unsaved. Save "
      "again once nothing is writing it.";
  // Timing decides which outcome comes, and both are allowed: a whole version was read, or the
  // file was left out and the store still has the first save's bytes.
  if (has_line(team_.lines, left_out)) {
    EXPECT_EQ(stored.front(), 'a');
  }

  // Once nothing writes it, the next save stores it as it stands.
  const std::string now = read(path);
  // The writer is gone, so this is its last full round; checking it first keeps a broken test from
  // looking like a broken save.
  ASSERT_TRUE(one_version(now, kSize)) << "the baking left a mix of versions itself";
  saved();
  EXPECT_EQ(saved_at(*context_, *local().works.at(std::string(kWork)).head, path), now);
}

TEST_F(HostedSaveTest, OnMainWithoutANameRefusesAndSavesNothing) {
  write("level.txt", bytes_of("mine\n"));
  const tarnel::ossel::Local before = local();
  auto refused = save();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "You are on main, where finished work lives.");
  EXPECT_EQ(refused.error().hints(),
            (std::vector<std::string>{"Name what you are making first: tarnel start \"cookie jar\"",
                                      "Any changes you have already made come along."}));
  EXPECT_EQ(local(), before);
  EXPECT_EQ(read("level.txt"), "mine\n");
}

TEST_F(HostedSaveTest, ANameOnMainStartsTheWorkAndItsChangesComeAlongIntoItsFirstSave) {
  write("level.txt", bytes_of("mine\n"));
  const Saved first = saved_as("cookie jar");
  EXPECT_EQ(first.branch, kWork);
  EXPECT_TRUE(first.committed);
  EXPECT_TRUE(first.backed_up);
  for (std::string_view line : {"✓ Started \"Cookie jar\".", "  The changes you had already made came along.",
                                "✓ Saved \"cookie jar\" (1 file)", "✓ Backed up."}) {
    EXPECT_TRUE(has_line(team_.lines, line)) << line << " in\n" << all_lines(team_.lines);
  }
  const tarnel::ossel::Local state = local();
  ASSERT_EQ(state.work, std::string(kWork));
  const tarnel::ossel::Work& work = state.works.at(std::string(kWork));
  EXPECT_EQ(work.base, m0_);
  EXPECT_EQ(work.sent, work.head);
  EXPECT_EQ(server_branch(kWork), work.head);
  EXPECT_EQ(read("level.txt"), "mine\n");

  // Nothing changed since, so no commit is made, yet backed_up stays true: it says that the server
  // has the work's head, not that this save sent anything.
  const Saved again = saved();
  EXPECT_FALSE(again.committed);
  EXPECT_TRUE(again.backed_up);
  EXPECT_EQ(team_.lines, std::vector<std::string>{"• Nothing new to save. You are up to date with main."});
}

TEST_F(HostedSaveTest, OfflineTheSaveStaysHereAndTheNextSaveOnlineBacksItUp) {
  saved_as("cookie jar");
  write("art/old.png", picture("mine"));
  // Only the next GET of /state fails, and the save takes that 503 as the server being out of
  // reach; the save after it meets no fault.
  team_.computers.refuse_next("GET", "/state", 503, "overloaded");
  const Saved offline = saved();
  EXPECT_TRUE(offline.committed);
  EXPECT_FALSE(offline.backed_up);
  // Holds are the server's to give, so none is reported here although a picture changed; the save
  // back online reports it without committing anything.
  EXPECT_TRUE(offline.held.empty());
  EXPECT_TRUE(has_line(team_.lines, "! Saved on this computer, but Tarnel could not be reached. Save again when "
                                    "you are back online."))
      << all_lines(team_.lines);
  const cas::Hash32 head = *local().works.at(std::string(kWork)).head;
  EXPECT_NE(server_branch(kWork), head);

  const Saved online = saved();
  EXPECT_FALSE(online.committed);
  EXPECT_TRUE(online.backed_up);
  EXPECT_TRUE(has_line(team_.lines, "✓ Backed up.")) << all_lines(team_.lines);
  EXPECT_EQ(server_branch(kWork), head);
  EXPECT_EQ(online.held, std::vector<std::string>{"art/old.png"});
}

TEST_F(HostedSaveTest, HoldsWhatTheWorkChangesAndLetsGoOfWhatItNoLongerChanges) {
  write("art/old.png", picture("mine"));
  write("art/sky.png", picture("night"));
  const Saved both = saved_as("cookie jar");
  EXPECT_EQ(both.held, (std::vector<std::string>{"art/old.png", "art/sky.png"}));
  EXPECT_TRUE(has_line(team_.lines, "✓ You now hold art/old.png, art/sky.png: no other work can ship a change "
                                    "to them until this work ships."))
      << all_lines(team_.lines);

  // Writes m0's own bytes back, which undoes the change. held lists what this save newly took, so
  // old.png, held since the first save, is not in it.
  write("art/sky.png", picture("sky"));
  const Saved one = saved();
  EXPECT_TRUE(one.held.empty());
  EXPECT_EQ(one.let_go, std::vector<std::string>{"art/sky.png"});
  EXPECT_TRUE(has_line(team_.lines, "• Let go of art/sky.png: this work no longer changes it."))
      << all_lines(team_.lines);
}

TEST_F(HostedSaveTest, AClashTheCatchUpMakesIsToldInFullAndOnlyBrieflyWhileItStays) {
  write("level.txt", bytes_of("one\nmine\nthree\n"));
  saved_as("cookie jar");
  // Both sides rewrite the middle line of m0's file, so neither version can be taken without
  // losing the other.
  ship_from_a({{"level.txt", bytes_of("one\ntheirs\nthree\n")}});

  const Saved clashing = saved();
  ASSERT_EQ(clashing.clashes.size(), 1u);
  EXPECT_EQ(clashing.clashes[0].path, "level.txt");
  EXPECT_EQ(clashing.pulled, (std::vector<Pulled>{{"Ana", "Ana's fix"}}));
  EXPECT_TRUE(has_line(team_.lines, "! Your changes clash with a teammate's in 1 file:")) << all_lines(team_.lines);

  const Saved still = saved();
  ASSERT_EQ(still.clashes.size(), 1u);
  EXPECT_TRUE(has_line(team_.lines, "! One file is still clashing: level.txt")) << all_lines(team_.lines);
  EXPECT_FALSE(has_line(team_.lines, "! Your changes clash with a teammate's in 1 file:"));
}

TEST_F(HostedSaveTest, ChangesAfterAShipNeedANameForTheNextWork) {
  write("level.txt", bytes_of("shipped\n"));
  saved_as("cookie jar");
  {
    // Makes by hand the state a ship leaves: shipped takes over the head, then head is emptied.
    // The block drops the Desk before save() opens the folder again.
    auto desk = desk::open_hosted_game(*context_);
    ASSERT_TRUE(desk) << desk.error();
    tarnel::ossel::Work& work = desk->local.works.at(std::string(kWork));
    work.shipped = work.head;
    work.head.reset();
    ASSERT_TRUE(desk->save_local_state("shipped"));
  }
  write("level.txt", bytes_of("after the ship\n"));
  const tarnel::ossel::Local before = local();
  auto refused = save();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "\"Cookie jar\" has shipped, so no work is in progress here.");
  EXPECT_EQ(refused.error().hints().size(), 2u);
  EXPECT_EQ(local(), before);
  EXPECT_EQ(read("level.txt"), "after the ship\n");

  // Named, the changes go into a new work.
  EXPECT_EQ(saved_as("more cookies").branch, "bea/more-cookies");
  EXPECT_EQ(read("level.txt"), "after the ship\n");
}

TEST_F(HostedSaveTest, CatchingUpWithWorkInProgressIsASaveThatBringsMainIn) {
  write("level.txt", bytes_of("one\nmine\nthree\n"));
  saved_as("cookie jar");
  ship_from_a({{"notes.txt", bytes_of("from Ana\n")}});

  team_.lines.clear();
  auto caught = verbs::catch_up(*context_);
  ASSERT_TRUE(caught) << caught.error();
  ASSERT_TRUE(caught->saved);
  EXPECT_EQ(caught->pulled, (std::vector<Pulled>{{"Ana", "Ana's fix"}}));
  EXPECT_TRUE(caught->saved->backed_up);
  EXPECT_EQ(read("notes.txt"), "from Ana\n");
  // Ana's ship added another file, so both sides fit: notes.txt arrives and B's own line stays.
  EXPECT_EQ(read("level.txt"), "one\nmine\nthree\n");
}

// A teammate's saved work changes the level too: each save names the
// overlap, except in the window, which shows it in a panel of its own.
TEST_F(HostedSaveTest, TeammatesWorkOnTheSameFilesIsToldOutsideTheWindow) {
  desk::Commit rocks = desk::testing::save_of("ana/rocks", m0_, {m0_}, "Rocks");
  rocks.modified_targets = {"level.txt"};
  const cas::Hash32 theirs = team_.commit_on_a(rocks, {{"level.txt", bytes_of("one\ntwo\nrocks\n")}}, m0_);
  team_.move_ref("refs/works/ana/rocks", std::nullopt, theirs, "ana/rocks");
  write("level.txt", bytes_of("cookies\ntwo\nthree\n"));
  saved_as("cookie jar");

  for (const context::Mode mode : {context::Mode::CommandLine, context::Mode::Window}) {
    write("level.txt", bytes_of(mode == context::Mode::Window ? "jar\ntwo\nthree\n" : "cookie\ntwo\nthree\n"));
    context_.emplace(team_.open_b(mode));
    team_.lines.clear();
    auto made = verbs::save(*context_, {});
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->overlaps.size(), 1u);
    const TeamWork& work = made->overlaps[0];
    EXPECT_EQ(work.branch, "ana/rocks");
    ASSERT_EQ(work.overlaps.size(), 1u);
    EXPECT_EQ(work.overlaps[0].path, "level.txt");
    // Ana changed the last line and B the first, so the work overlaps in the file without a clash.
    EXPECT_FALSE(work.overlaps[0].clash);
    // search looks for the overlap's lines as one unbroken run. The result lists the overlap in
    // both modes; only the telling depends on the mode.
    const bool told = std::ranges::search(team_.lines, overlap_lines(work)).size() > 0;
    EXPECT_EQ(told, mode != context::Mode::Window) << all_lines(team_.lines);
  }
}

// A join that laid none of the game's files yet: the first save online
// lays them.
class SaveAfterJoinTest : public HostedSaveTest {
 protected:
  void join(const cas::Hash32& main) override { team_.join_b(main); }
};

TEST_F(SaveAfterJoinTest, TheFirstSaveOnlineLaysTheFilesTheFolderStillLacks) {
  ASSERT_EQ(read("level.txt"), "<none>");
  const Saved first = saved_as("cookie jar");
  // Files that were never laid do not count as deleted, and laying them is no change of the work,
  // so there is nothing to commit.
  EXPECT_FALSE(first.committed);
  EXPECT_EQ(read("level.txt"), "one\ntwo\nthree\n");
  EXPECT_EQ(read("art/sky.png"), std::string(reinterpret_cast<const char*>(picture("sky").data()), picture("sky").size()));
}

}  // namespace
}  // namespace tarnel::verbs::ossel::save
