// What this folder's work changes (mine) and where teammates' works meet it
// (team), on two computers of one game on the loopback server.
#include "verbs/ossel/who/team.h"

#include <gtest/gtest.h>

#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/save_folder.h"
#include "verbs/ossel/who/mine.h"

namespace tarnel::verbs {
// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in this outer namespace and
// not beside the tests.
void PrintTo(const Overlap& overlap, std::ostream* out) {
  *out << "{" << overlap.path << (overlap.clash ? ", clash" : "") << (overlap.uncombinable ? ", binary" : "") << "}";
}
}  // namespace tarnel::verbs

namespace tarnel::verbs::ossel::who {
namespace {

using desk::testing::DeskTeam;
using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;
using Texts = std::vector<std::string>;
using Files = std::map<std::string, std::optional<std::string>>;

// One test also gives this name to a save sent from the other computer, to show that the folder's
// own work is not listed as a teammate's.
constexpr std::string_view kWork = "bo/fix-the-level";

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// A Godot scene of four nodes under its root, node i at x position x[i].
std::string scene_at(std::array<int, 4> x) {
  std::string text = "[gd_scene format=3]\n\n[node name=\"Root\" type=\"Node2D\"]\n";
  for (int i = 0; i < 4; ++i) {
    // The parent "." hangs each node directly under Root, which is why its part is named
    // level.tscn#Root/N1 in the tests.
    text += "\n[node name=\"N" + std::to_string(i) + "\" type=\"Node2D\" parent=\".\"]\n";
    text += "position = Vector2(" + std::to_string(x[static_cast<std::size_t>(i)]) + ", 0)\n";
  }
  return text;
}

// The explicit length is needed because the first byte is zero: read as a C string, this would be
// empty.
const std::string kBinary("\0\1\2\3", 4);

// Computer A ships main and plays every teammate, while computer B holds Bo's folder and the desk
// under test. Each test first changes the folder or sends teammates' saves, then reads the result
// through my or teammates.
class WhoPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    team_.computers.env.set("TARNEL_NAME", "Bo Brand");
    main_ = team_.ship_on_a({{"level.txt", bytes_of("one\ntwo\nthree\nfour\nfive\n")},
                             {"hero.bin", bytes_of(kBinary)},
                             {"level.tscn", bytes_of(scene_at({0, 0, 0, 0}))},
                             {"notes.md", bytes_of("notes\n")}});
    // B can join only once main exists, and the desk is opened from B's context, so these steps
    // keep their order.
    team_.join_b(main_);
    context_.emplace(team_.open_b());
    desk_.emplace(desk::testing::open_desk(*context_));
    desk::testing::lay_by_hand(*desk_, desk_->standing(), {});
  }

  void start() { desk::testing::start_work(*desk_, std::string(kWork), "Fix the level"); }
  void write(const std::string& path, std::string_view text) {
    desk::testing::write_aged(team_.b_folder() / path, bytes_of(text));
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so later expectations
  // still run after a failed save.
  void save() {
    desk::FolderSave save;
    save.message = "A save";
    auto saved = desk::save_folder(*desk_, kWork, save);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(saved->saved);
  }
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and an
  // empty MyWork lets the test go on.
  MyWork my() {
    auto found = mine(*desk_);
    EXPECT_TRUE(found) << found.error();
    return found.value_or(MyWork{});
  }

  // A teammate's save of the work `name` on top of main, sent with its ref.
  cas::Hash32 teammate_saves(const std::string& name, const Files& files, Texts targets, std::int64_t when,
                             std::string title = "") {
    tarnel::ossel::Ossel a = team_.computers.open_on(team_.computers.team.a);
    Commit record;
    record.kind = CommitKind::Save;
    record.work = name;
    // Base and only parent are both main, so each teammate's work is a single save on top of it.
    record.base = main_;
    record.parents = {main_};
    record.title = std::move(title);
    record.author = "Ana";
    // Targets are taken as given and not worked out from the files, so a test can make the two
    // disagree, as the works of eve and fay do.
    record.modified_targets = std::move(targets);
    record.when = when;
    const cas::Hash32 id = DeskTeam::commit_files(a, files, main_, record);
    team_.move_ref("refs/works/" + name, std::nullopt, id);
    // Switches back to computer B after A's commit and ref are made, so that what the test does
    // next runs on Bo's side.
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    return id;
  }
  // Asks for the server's state before listing, so call it after the teammates' saves are sent. A
  // null my means there is no work to compare with, and the overlaps then stay empty.
  std::vector<TeamWork> teammates(const MyWork* my) {
    auto reached = desk_->server_state();
    EXPECT_TRUE(reached && *reached);
    return team(*desk_, my);
  }

  DeskTeam team_;
  cas::Hash32 main_;
  std::optional<context::Context> context_;
  // Declared after the context it is opened from, so it is destroyed first.
  std::optional<desk::Desk> desk_;
};

TEST_F(WhoPieces, AFolderOnMainWithNoChangesHasNoWork) {
  const MyWork found = my();
  // The folder holds four files, but all equal main, so only the field taken from the desk's
  // local.at is filled.
  EXPECT_EQ(found, (MyWork{{}, {}, {}, {}, desk_->local.at, {}}));
}

// hero.bin is changed in the save and again after it, yet is listed once in files. level.txt is
// untouched since the save, so it is missing from unsaved.
TEST_F(WhoPieces, MineJoinsTheSavedAndTheUnsavedChanges) {
  start();
  write("level.txt", "one\ntwo\nTHREE\nfour\nfive\n");
  write("hero.bin", std::string("\0\x09", 2));
  save();
  write("notes.md", "more notes\n");
  // Against main's four zeros only nodes 1 and 3 move, which gives the two parts expected below.
  write("level.tscn", scene_at({0, 4, 0, 6}));
  std::filesystem::remove(team_.b_folder() / "hero.bin");

  const MyWork found = my();
  EXPECT_EQ(found.base, main_);
  EXPECT_EQ(found.files, (Texts{"hero.bin", "level.tscn", "level.txt", "notes.md"}));
  EXPECT_EQ(found.unsaved, (Texts{"hero.bin", "level.tscn", "notes.md"}));
  // The save's own targets first; a scene edited in two parts adds both.
  EXPECT_EQ(found.unsaved_parts, (Texts{"level.tscn#Root/N1", "level.tscn#Root/N3"}));
  // The saved targets keep their order and the unsaved ones follow. hero.bin is not added again
  // for its removal, because the save already changed it.
  const Commit head = desk_->head_commit().value();
  Texts want = head.modified_targets;
  for (const char* added : {"level.tscn#Root/N1", "level.tscn#Root/N3", "notes.md"}) want.emplace_back(added);
  EXPECT_EQ(found.targets, want);
  // A removed file keeps its entry in versions, with no value, so at finds it and does not throw.
  EXPECT_EQ(found.versions.at("hero.bin"), std::nullopt);
  // With no unsaved edit, the version is the entry in the head commit's tree.
  EXPECT_EQ(found.versions.at("level.txt"),
            tarnel::ossel::content::file_at(desk_->ossel, head.tree_root, "level.txt").value());
  EXPECT_TRUE(found.versions.at("notes.md").has_value());
}

TEST_F(WhoPieces, TeamListsOtherWorksThatChangeSomethingNewestFirst) {
  start();
  teammate_saves("ana/sky", {{"sky.txt", "blue\n"}}, {"sky.txt"}, 2000, "A bluer sky");
  teammate_saves("cy/cave", {{"cave.txt", "dark\n"}}, {"cave.txt"}, 3000);
  // Saved in the same second as the sky: after it, in name order.
  teammate_saves("dee/jar; rm -rf ~ | x", {{"jar.txt", "jar\n"}}, {"jar.txt"}, 2000);
  // Three works must drop out although they are the newest: this one names no targets, the next
  // names notes.md but leaves it equal to main, and the last bears this folder's own work name.
  teammate_saves("eve/nothing", {{"notes.md", "notes\n"}}, {}, 4000);
  teammate_saves("fay/same-as-main", {{"notes.md", "notes\n"}}, {"notes.md"}, 5000);
  teammate_saves(std::string(kWork), {{"mine.txt", "mine\n"}}, {"mine.txt"}, 6000);

  const std::vector<TeamWork> works = teammates(nullptr);
  Texts names;
  for (const TeamWork& work : works) names.push_back(work.branch);
  EXPECT_EQ(names, (Texts{"cy/cave", "ana/sky", "dee/jar; rm -rf ~ | x"}));
  // Stops here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(works.size(), 3u);
  // That save had no title, so one is made from the last piece of the work's name: cy/cave gives
  // Cave.
  EXPECT_EQ(works[0].title, "Cave");
  EXPECT_EQ(works[1].title, "A bluer sky");
  EXPECT_EQ(works[1].author, "Ana");
  EXPECT_EQ(works[1].files, Texts{"sky.txt"});
  EXPECT_EQ(works[1].time, 2000);
  EXPECT_EQ(works[1].commit.size(), 64u);
  EXPECT_TRUE(works[1].overlaps.empty());
}

TEST_F(WhoPieces, OverlapsSayWhereBothWorksChangeAFileAndWhetherTheyWouldClash) {
  start();
  write("level.txt", "one\nTWO\nthree\nfour\nfive\n");
  write("hero.bin", std::string("\0mine", 5));
  write("level.tscn", scene_at({0, 1, 0, 0}));
  write("notes.md", "my notes\n");
  teammate_saves("ana/level",
                 {{"level.txt", "one\ntwo\nthree\nfour\nFIVE\n"},
                  {"hero.bin", std::string("\0theirs", 7)},
                  {"level.tscn", scene_at({0, 0, 0, 9})},
                  {"notes.md", "their notes\n"}},
                 {"hero.bin", "level.tscn#Root/N3", "level.txt", "notes.md"}, 1000);
  // The earlier time, 900 against 1000, puts this work second in the list.
  teammate_saves("cy/level", {{"level.tscn", scene_at({0, 2, 0, 0})}}, {"level.tscn#Root/N1"}, 900);

  const MyWork here = my();
  const std::vector<TeamWork> works = teammates(&here);
  ASSERT_EQ(works.size(), 2u);
  EXPECT_EQ(works[0].overlaps, (std::vector<Overlap>{{"hero.bin", true, true},
                                                     {"level.tscn", false, false},
                                                     {"level.txt", false, false},
                                                     {"notes.md", true, false}}));
  // The same node changed on both sides: the trial combine clashes.
  EXPECT_EQ(works[1].overlaps, (std::vector<Overlap>{{"level.tscn", true, false}}));
  EXPECT_TRUE(teammates(nullptr)[0].overlaps.empty());
}

}  // namespace
}  // namespace tarnel::verbs::ossel::who
