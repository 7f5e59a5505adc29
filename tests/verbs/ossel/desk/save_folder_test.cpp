/*
 * Checks how save_folder turns the folder on B into a commit of the work, and when it refuses to.
 * The fixture ships main from A, lays that version into B's folder with a journal that agrees with
 * it, and starts a work there; a test then edits files, saves, and compares the new head with the
 * folder read back from disk. The clash fixtures go on from there: B saves, A ships a rival
 * change, and the two are combined, so that the next save meets clash files. Steps that rewind the
 * work must also lay the folder again, as changes are measured against head and journal together.
 */
#include "verbs/ossel/desk/save_folder.h"

#include <gtest/gtest.h>

#include <set>

#include "ossel/content.h"
#include "platform/file_io.h"
#include "support/scene_text.h"
#include "support/test_data.h"
#include "tree/oplog.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/record.h"
#include "workspace/keep/needs.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using testing::DeskTeam;
using testing::open_desk;
using testing::text_of;

// Handed to save_folder by name; the desk's current work must be the same one, or the save is
// refused.
constexpr std::string_view kWork = "bo/fix-the-level";

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

FolderSave with_message(std::string message) {
  FolderSave save;
  save.message = std::move(message);
  return save;
}
FolderSave with_risky(RiskyFiles risky) {
  FolderSave save;
  save.risky = std::move(risky);
  return save;
}
// No side at all (nullopt) is a plain save, which differs from an empty string, a side that is
// refused. With a side but no files, the choice is for the clashes not yet begun.
FolderSave keeping(std::optional<std::string> side, std::vector<std::string> files = {}) {
  FolderSave save;
  save.keep = std::move(side);
  save.files = std::move(files);
  return save;
}

class SaveFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    team_.computers.env.set("TARNEL_NAME", "Bo Brand");
    // main_files is virtual and is called here, not in a constructor, so a derived fixture's
    // override takes effect and its files are part of main from the start.
    main_ = team_.ship_on_a(main_files());
    team_.join_b(main_);
    open();
    // The folder and the journal must agree with main before the work starts, or the first save
    // would count main's own files as changes. Main has no clashes, hence the empty list.
    testing::lay_by_hand(*desk_, desk_->standing(), {});
    testing::start_work(*desk_, std::string(kWork), "Fix the level");
  }

  // The level has five lines so that two people can change separate lines and still meet on the
  // third. keys/.env looks private but already has a version, which the test of risky files needs.
  virtual std::map<std::string, platform::Bytes> main_files() {
    return {{"level.txt", bytes_of("one\ntwo\nthree\nfour\nfive\n")},
            {"scripts/player.gd", bytes_of("extends Node\n")},
            {"docs/notes.md", bytes_of("notes\n")},
            {"keys/.env", bytes_of("SHARED=1\n")}};
  }

  void open() {
    // The old desk goes first because it was opened on the context that the next line replaces.
    desk_.reset();
    context_.emplace(team_.open_b());
    desk_.emplace(open_desk(*context_));
  }

  // Changes the folder but not the journal, so the next save finds the file as an edit. Missing
  // parent folders are made on the way.
  void write(const std::string& path, std::string_view text) {
    testing::write_aged(team_.b_folder() / path, bytes_of(text));
  }
  // An unreadable or missing file gives a marker text instead of an error, so a comparison fails
  // and shows what happened.
  std::string read(const std::string& path) {
    return platform::read_file(team_.b_folder() / path).value_or("<none>");
  }

  // The folder as it stood on main with the work just started, the named
  // files it never had gone.
  void back_to_main(const std::vector<std::string>& added) {
    // These have to be removed by hand: lay_by_hand only clears files the journal knows, and a
    // file that was left out of a save or refused is not in it.
    for (const std::string& path : added) std::filesystem::remove(team_.b_folder() / path);
    // Without the old work the tip is main again, which start_work takes as the new work's base.
    // Were the work kept, the tip would be its last save.
    desk_->local.works.clear();
    desk_->local.work.reset();
    testing::lay_by_hand(*desk_, desk_->ossel.tree_root_of(main_).value(), {});
    testing::start_work(*desk_, std::string(kWork), "Fix the level");
  }

  // The raw result, for tests that expect a refusal; saved() below is for those that expect the
  // call to succeed.
  TarnelResult<FolderSaved> save(FolderSave save = {}) { return save_folder(*desk_, kWork, save); }
  FolderSaved saved(FolderSave save = {}) {
    // The parameter hides the method of the same name, hence this->. A failure is reported with
    // its text and the test goes on with an empty result.
    auto made = this->save(std::move(save));
    EXPECT_TRUE(made) << made.error();
    return made.value_or(FolderSaved{});
  }

  // Looked up anew at each call, so it follows the work's head after every save or rewind. Keep a
  // copy to compare with an earlier commit.
  Commit head() { return desk_->head_commit().value(); }

  // The version's files by path, each read whole.
  std::map<std::string, std::string> files_of(const cas::Hash32& root) {
    // Entries that stand for a clash are skipped, so comparing with folder_files() proves equality
    // only once no clash is open.
    std::map<std::string, std::string> files;
    auto entries = tarnel::ossel::content::files_under(desk_->ossel, root);
    EXPECT_TRUE(entries) << entries.error();
    for (auto& [path, entry] : entries.value_or(decltype(entries)::value_type{})) {
      if (entry.is_file())
        files[path] = text_of(tarnel::ossel::content::read_whole(desk_->ossel, entry.as_file()).value());
    }
    return files;
  }
  // The folder's files by path, the state folder left out.
  std::map<std::string, std::string> folder_files() {
    std::map<std::string, std::string> files;
    // The loop is written out because leaving out a directory needs the iterator itself, which a
    // range-for does not hand over.
    for (auto it = std::filesystem::recursive_directory_iterator(team_.b_folder()); it != decltype(it)(); ++it) {
      // Forward slashes on every platform, so the keys match the paths of a version.
      const std::string path = it->path().lexically_relative(team_.b_folder()).generic_string();
      if (path == ".tarnel") {
        it.disable_recursion_pending();
        continue;
      }
      // Only regular files count, so a directory left empty by a removal makes no difference to
      // the comparison.
      if (it->is_regular_file()) files[path] = read(path);
    }
    return files;
  }

  // The desk is opened on the context and both use the team's computers, so they are declared in
  // this order and destroyed in the reverse one.
  DeskTeam team_;
  cas::Hash32 main_;
  std::optional<context::Context> context_;
  std::optional<Desk> desk_;
};

// One edit, one new file and one removal, which is why three files are counted.
TEST_F(SaveFolderTest, ChangesBecomeOneSaveWhoseTreeIsTheFolder) {
  write("level.txt", "one\ntwo\nTHREE\nfour\nfive\n");
  write("art/sky blue.txt", "blue\n");
  std::filesystem::remove(team_.b_folder() / "docs/notes.md");

  FolderSaved result = saved(with_message("  Brighter sky\nand a louder level  "));
  EXPECT_TRUE(result.saved);
  // This title is the first line of the trimmed message, while the commit's own title further down
  // is that of the work.
  EXPECT_EQ(result.title, "Brighter sky");
  EXPECT_EQ(result.line, std::nullopt);
  EXPECT_EQ(result.files, 3u);

  const Commit save = head();
  EXPECT_EQ(save.kind, CommitKind::Save);
  EXPECT_EQ(save.message, "Brighter sky\nand a louder level");
  EXPECT_EQ(save.parents, std::vector<cas::Hash32>{main_});
  EXPECT_EQ(save.work, std::string(kWork));
  EXPECT_EQ(save.title, "Fix the level");
  EXPECT_EQ(save.author, "Bo Brand");
  EXPECT_EQ(save.base, main_);
  EXPECT_EQ(save.saved_by, std::nullopt);
  EXPECT_TRUE(save.clashes.empty());
  // Put into a set because the order is not part of the promise. The removed file is a target like
  // the others.
  const std::set<std::string> targets(save.modified_targets.begin(), save.modified_targets.end());
  EXPECT_EQ(targets, (std::set<std::string>{"art/sky blue.txt", "docs/notes.md", "level.txt"}));

  // Read back byte for byte, the tree is exactly the folder.
  EXPECT_EQ(files_of(save.tree_root), folder_files());
  // After a save the folder stands on the new tree, and the work's head is the tip from which the
  // next save goes on.
  EXPECT_EQ(desk_->standing(), save.tree_root);
  EXPECT_EQ(desk_->work_named(kWork).value()->head, desk_->local.tip());
}

TEST_F(SaveFolderTest, NothingChangedMakesNoSave) {
  const std::string state_before = read(".tarnel/state");
  FolderSaved result = saved(with_message("Nothing"));
  EXPECT_EQ(result, FolderSaved{});
  EXPECT_EQ(desk_->local.tip(), main_);
  EXPECT_EQ(desk_->work_named(kWork).value()->head, std::nullopt);
  // Compared as text, so a save with nothing to do must leave the state file exactly as it was,
  // even when a message was given.
  EXPECT_EQ(read(".tarnel/state"), state_before);

  // Nor does a second call after a save.
  write("level.txt", "changed\n");
  ASSERT_TRUE(saved().saved);
  const cas::Hash32 first = desk_->local.tip();
  EXPECT_FALSE(saved().saved);
  EXPECT_EQ(desk_->local.tip(), first);
}

TEST_F(SaveFolderTest, TheSaveSurvivesAReopen) {
  write("level.txt", "changed\n");
  write("new/thing.txt", "thing\n");
  ASSERT_TRUE(saved(with_message("Keep it")).saved);
  const cas::Hash32 id = desk_->local.tip();
  const cas::Hash32 root = head().tree_root;

  // Drops everything held in memory, so the checks below see only what the save wrote: state,
  // journal, the record of kept commits and the log.
  open();
  EXPECT_EQ(desk_->local.work, std::string(kWork));
  EXPECT_EQ(desk_->work_named(kWork).value()->head, id);
  EXPECT_EQ(desk_->standing(), root);
  auto changes = desk_->ossel.changes(desk_->journal, root);
  ASSERT_TRUE(changes) << changes.error();
  // If the journal had not been written with the save, the two files would show up here as changes
  // once more.
  EXPECT_TRUE(changes->empty());
  EXPECT_EQ(desk_->journal.files().count("new/thing.txt"), 1u);

  auto kept = workspace::keep::Needs::read(desk_->ossel.store().root(), team_.b_folder());
  ASSERT_TRUE(kept);
  EXPECT_NE(std::ranges::find(kept->commits, id), kept->commits.end());

  auto log = tree::oplog::OpLog::open(tarnel::ossel::Local::path(team_.b_folder(), "log"));
  ASSERT_TRUE(log);
  auto last = log->head();
  // Two things are asked: that the log could be read, and that it has an entry.
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->verb, "save");
}

TEST_F(SaveFolderTest, AnEmptyMessageIsMadeFromTheChanges) {
  write("a.txt", "a\n");
  write("b/b.txt", "b\n");
  // A message of blanks counts as empty. Files that are all new give "Add", and b/b.txt is named
  // without its folder.
  EXPECT_EQ(saved(with_message(" \t ")).title, "Add a.txt, b.txt");
  std::filesystem::remove(team_.b_folder() / "a.txt");
  write("level.txt", "other\n");
  // A removal together with an edit gives "Update", and the removed file is named as well.
  EXPECT_EQ(saved().title, "Update a.txt, level.txt");
}

TEST_F(SaveFolderTest, AnAgentsSaveNamesTheAgent) {
  // Set after the desk was opened, yet the save carries it, so the name is taken from the context
  // at the time of saving. Both the commit and the work in the local state get it.
  context_->agent = "Helper";
  write("level.txt", "by the agent\n");
  ASSERT_TRUE(saved().saved);
  EXPECT_EQ(head().saved_by, "Helper");
  EXPECT_EQ(head().agent, "Helper");
  EXPECT_EQ(desk_->work_named(kWork).value()->agent, "Helper");
}

TEST_F(SaveFolderTest, NewFilesThatLookPrivateAreRefusedAllowedOrLeftOut) {
  write(".env", "TOKEN=secret\n");
  write("certs/server.PEM", "-----BEGIN\n");
  write("config/.env.example", "TOKEN=\n");
  // A file that already had a version is never risky, whatever its name.
  write("keys/.env", "SHARED=2\n");

  // Only one of the two risky files is allowed, and that is not enough: the whole save is refused
  // and the list names both. The .PEM ending counts in capitals too, while .env.example is not
  // risky.
  auto refused = save(with_risky(risky_files::Allowed{{".env"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Not saved yet: 2 new files should probably not be shared.\n"
            "    .env: looks like it holds passwords or keys\n"
            "    certs/server.PEM: looks like it holds passwords or keys");
  EXPECT_EQ(refused.error().kind(), ErrorKind::PrivateFiles);
  EXPECT_EQ(refused.error().hints(),
            (std::vector<std::string>{
                "If they should stay private, add their names to the .gitignore file and save again.",
                "If they really belong in the project: tarnel save --force"}));
  ASSERT_TRUE(refused.error().data());
  const auto* data = std::get_if<error_data::RiskyFiles>(&*refused.error().data());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->paths, (std::vector<std::string>{".env", "certs/server.PEM"}));
  // A refusal is all or nothing; even the harmless files of the same folder are not saved.
  EXPECT_EQ(desk_->local.tip(), main_);

  struct Case {
    std::string name;
    RiskyFiles risky;
    std::set<std::string> saved;
    std::set<std::string> left;
  };
  const std::vector<Case> cases = {
      {"allowed", risky_files::Allowed{{".env", "certs/server.PEM"}}, {".env", "certs/server.PEM"}, {}},
      {"all", risky_files::All{}, {".env", "certs/server.PEM"}, {}},
      {"left out", risky_files::LeftOut{}, {}, {".env", "certs/server.PEM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in the first round as well, since the refused save above left its files in the
    // folder.
    back_to_main({".env", "certs/server.PEM", "config/.env.example"});
    write(".env", "TOKEN=secret\n");
    write("certs/server.PEM", "-----BEGIN\n");
    write("config/.env.example", "TOKEN=\n");
    write("keys/.env", "SHARED=2\n");
    FolderSaved result = saved(with_risky(c.risky));
    ASSERT_TRUE(result.saved);
    const auto files = files_of(head().tree_root);
    EXPECT_EQ(files.at("keys/.env"), "SHARED=2\n");
    EXPECT_TRUE(files.contains("config/.env.example"));
    for (const std::string& path : c.saved) EXPECT_TRUE(files.contains(path)) << path;
    for (const std::string& path : c.left) {
      EXPECT_FALSE(files.contains(path)) << path;
      // Left out of the version does not mean removed: the file stays in the folder with its bytes
      // untouched.
      EXPECT_EQ(read(path), path == ".env" ? "TOKEN=secret\n" : "-----BEGIN\n");
    }
    // What was left out is still there to save.
    auto changes = desk_->ossel.changes(desk_->journal, head().tree_root);
    ASSERT_TRUE(changes);
    // Two files remain as changes when they were left out, and none when they were allowed, so a
    // later save meets them again.
    EXPECT_EQ(changes->size(), c.left.size());
  }
}

TEST_F(SaveFolderTest, ASideIsRefusedUnlessItIsMineOrTheirsAndThereIsAClash) {
  write("level.txt", "changed\n");
  struct Case {
    std::optional<std::string> keep;
    std::string message;
  };
  // The side is checked before the clashes: "both" gets the message about the side although there
  // is no clash either. Only a valid side reaches the last message.
  for (const Case& c : std::vector<Case>{
           {"both", "Say which version to keep: \"mine\" or \"theirs\"."},
           {"", "Say which version to keep: \"mine\" or \"theirs\"."},
           {"theirs", "There is no clash to settle right now, so there is nothing to choose between."},
       }) {
    auto refused = save(keeping(c.keep));
    ASSERT_FALSE(refused) << *c.keep;
    EXPECT_EQ(refused.error().message(), c.message);
  }
  // The edit to level.txt could have been saved by itself, but a refused side stops the whole
  // save.
  EXPECT_EQ(desk_->local.tip(), main_);
}

TEST_F(SaveFolderTest, TheFolderMustStillBeOnTheWork) {
  write("level.txt", "changed\n");
  // The caller still names the first work while the folder has moved to another, and saving then
  // would put one work's files into the other.
  desk_->local.work = "bo/other";
  auto refused = save();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("This folder was turned to another piece of work"));
}

// A work whose save clashes with what a teammate shipped to main, main
// brought into the work: the folder holds the clash files.
class SaveClashTest : public SaveFolderTest {
 protected:
  // Has blanks and characters a shell would act on, so the name is only harmless in a suggested
  // command when quoted. It is part of main so that both sides can change it.
  static constexpr std::string_view kOdd = "notes/$(touch pwned) plan.txt";

  std::map<std::string, platform::Bytes> main_files() override {
    auto files = SaveFolderTest::main_files();
    files[std::string(kOdd)] = bytes_of("plan\nsteps\n");
    return files;
  }

  // B saves `mine` on the work, A ships `theirs` on top of main, and the
  // work takes it in.
  void clash(const std::map<std::string, std::string>& mine, const std::map<std::string, std::string>& theirs) {
    // B has to save first, as the combine works on commits and not on loose edits. A then ships on
    // top of main_, not on B's save, which makes the two changes rivals.
    for (const auto& [path, text] : mine) write(path, text);
    ASSERT_TRUE(saved(with_message("Mine")).saved);
    std::map<std::string, platform::Bytes> files;
    for (const auto& [path, text] : theirs) files[path] = bytes_of(text);
    theirs_ = team_.ship_on_a(files, main_);
    // Shipping acted as A, so the process is turned back to B before B's desk goes on.
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    testing::combine_in(*desk_, std::string(kWork), theirs_);
    // Lines said on the way here are dropped, so a test can compare with exactly what its own save
    // says.
    team_.lines.clear();
  }

  // Both change line three of the level; each changes a line of its own.
  void clash_on_level() {
    // The combine takes ONE from B and FIVE from A by itself; only line three needs a decision,
    // which makes one clash.
    clash({{"level.txt", "ONE\ntwo\nthree mine\nfour\nfive\n"}},
          {{"level.txt", "one\ntwo\nthree theirs\nfour\nFIVE\n"}});
    ASSERT_EQ(head().clashes.size(), 1u);
  }

  cas::Hash32 theirs_;
};

TEST_F(SaveClashTest, AClashFileFreedOfItsMarkersIsSettledByTheSave) {
  clash_on_level();
  ASSERT_NE(read("level.txt").find("<<<<<<< yours\n"), std::string::npos);
  write("level.txt", "ONE\ntwo\nthree of both\nfour\nFIVE\n");

  // No side is given: a clash file without its markers is taken as the person's own decision, and
  // its text is saved as it stands.
  FolderSaved result = saved();
  EXPECT_TRUE(result.saved);
  EXPECT_EQ(result.title, "Update level.txt");
  EXPECT_EQ(result.line, "Clash sorted out: level.txt.");
  const Commit save = head();
  EXPECT_TRUE(save.clashes.empty());
  EXPECT_EQ(files_of(save.tree_root).at("level.txt"), "ONE\ntwo\nthree of both\nfour\nFIVE\n");
  EXPECT_EQ(files_of(save.tree_root), folder_files());
}

TEST_F(SaveClashTest, MarkersLeftKeepTheClashOpenAndBegunWithTheEditsOnBothSides) {
  clash_on_level();
  std::string text = read("level.txt");
  // The line lies outside the markers, so the edit belongs to neither side and the clash is still
  // open when the file is saved.
  text.replace(text.find("two\n"), 4, "TWO\n");
  write("level.txt", text);

  FolderSaved result = saved();
  EXPECT_TRUE(result.saved);
  EXPECT_EQ(result.line, std::nullopt);
  const Commit save = head();
  ASSERT_EQ(save.clashes.size(), 1u);
  const Clash& open = save.clashes.front();
  EXPECT_TRUE(open.begun);
  EXPECT_EQ(open.kind, ClashKind::SameLines);
  // An edit outside the markers has to go into both stored sides, or choosing one of them later
  // would lose it.
  for (const auto& side : {open.mine, open.theirs}) {
    ASSERT_TRUE(side);
    EXPECT_NE(text_of(tarnel::ossel::content::read_whole(desk_->ossel, *side).value()).find("TWO\n"),
              std::string::npos);
  }
  EXPECT_EQ(clashes_of_head(*desk_).value(),
            (std::vector<ConflictEntry>{{.path = "level.txt", .begun = true, .kind = ClashKind::SameLines}}));

  // A side with no file named leaves a begun clash alone, and says how to
  // have it decided anyway.
  FolderSaved left = saved(keeping("mine"));
  // The only open clash is passed over and nothing else changed, so no commit is made and the
  // clash stays.
  EXPECT_FALSE(left.saved);
  EXPECT_EQ(team_.lines, (std::vector<std::string>{
                             "! You had already begun on level.txt, so that was left as it is.",
                             "  To have it decided anyway: tarnel save --keep mine -- level.txt"}));
  EXPECT_EQ(head().clashes.size(), 1u);

  // Named, it is decided: mine where the two clashed, the rest from both.
  FolderSaved decided = saved(keeping("mine", {"level.txt"}));
  EXPECT_TRUE(decided.saved);
  EXPECT_EQ(decided.title, "Sort out a clash");
  EXPECT_EQ(decided.files, 1u);
  EXPECT_TRUE(head().clashes.empty());
  // ONE and "three mine" come from B's side, FIVE from the teammate, and TWO is the edit made
  // while the clash was open.
  EXPECT_EQ(read("level.txt"), "ONE\nTWO\nthree mine\nfour\nFIVE\n");
  EXPECT_EQ(files_of(head().tree_root), folder_files());
}

TEST_F(SaveClashTest, FlippingTheSideFlipsTheWinnersAndKeepsOneSidedChanges) {
  struct Case {
    std::string side;
    std::string level;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {"mine", "ONE\ntwo\nthree mine\nfour\nFIVE\n",
            "Clash sorted out: kept your side where the two clashed in level.txt, and everything else from "
            "both of you."},
           {"theirs", "ONE\ntwo\nthree theirs\nfour\nFIVE\n",
            "Clash sorted out: kept your teammate's side where the two clashed in level.txt, and everything "
            "else from both of you."},
       }) {
    SCOPED_TRACE(c.side);
    if (c.side == "mine") {
      // Only the first round builds the clash; the second goes back to it, so both sides are
      // chosen from the same combine.
      clash_on_level();
    } else {
      // The same clash once more: back to the combine, as it was before settling.
      auto reopened = desk_->ossel.commit(desk_->head_commit()->parents.front()).value();
      desk_->work_named_mut(kWork).value()->head = desk_->head_commit()->parents.front();
      testing::lay_by_hand(*desk_, reopened.tree_root, reopened.clashes);
    }
    FolderSaved result = saved(keeping(c.side));
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.title, "Sort out a clash");
    EXPECT_EQ(result.files, 1u);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(read("level.txt"), c.level);
    EXPECT_TRUE(head().clashes.empty());
    EXPECT_EQ(files_of(head().tree_root), folder_files());
    // Settling rewrites the file in the folder, so the journal must have taken in the new text;
    // otherwise it would show as changed at once.
    auto changes = desk_->ossel.changes(desk_->journal, head().tree_root);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->empty());
  }
}

TEST_F(SaveClashTest, NamedFilesAreMatchedToTheClashesEachOnce) {
  clash_on_level();
  // One unknown name refuses the whole call, so the clash is still open for the second call below.
  auto unknown = save(keeping("theirs", {"nope.txt"}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "\"nope.txt\" is not one of the clashing files.");
  EXPECT_EQ(unknown.error().hints(), std::vector<std::string>{"The clashing files are: level.txt"});

  // "./level.txt" is the same file in another spelling; it is settled and named only once.
  FolderSaved result = saved(keeping("theirs", {"level.txt", "./level.txt"}));
  EXPECT_TRUE(result.saved);
  EXPECT_EQ(result.line, "Clash sorted out: kept your teammate's side where the two clashed in level.txt, and "
                         "everything else from both of you.");
}

TEST_F(SaveClashTest, ABegunFileWithAnOddNameIsQuotedForTheShellInTheHint) {
  clash({{"level.txt", "ONE\ntwo\nthree mine\nfour\nfive\n"}, {std::string(kOdd), "plan mine\nsteps\n"}},
        {{"level.txt", "one\ntwo\nthree theirs\nfour\nFIVE\n"}, {std::string(kOdd), "plan theirs\nsteps\n"}});
  ASSERT_EQ(head().clashes.size(), 2u);
  std::string text = read(std::string(kOdd));
  // Touching this file makes it a begun clash, while level.txt stays as the combine laid it. One
  // save then has to settle the one and leave the other.
  text += "more steps\n";
  write(std::string(kOdd), text);

  FolderSaved result = saved(keeping("mine"));
  EXPECT_TRUE(result.saved);
  // "Some of" because a clash remains. The begun file is named in the lines said, not in this one.
  EXPECT_EQ(result.line, "Some of the clash is sorted out: kept your side where the two clashed in level.txt, and "
                         "everything else from both of you.");
  EXPECT_EQ(team_.lines,
            (std::vector<std::string>{
                "! You had already begun on notes/$(touch pwned) plan.txt, so that was left as it is.",
                "  To have it decided anyway: tarnel save --keep mine -- 'notes/$(touch pwned) plan.txt'"}));
  ASSERT_EQ(head().clashes.size(), 1u);
  // The settled clash is gone from the commit and the begun one is carried over, so it can still
  // be decided later.
  EXPECT_EQ(head().clashes.front().path, kOdd);
  EXPECT_TRUE(head().clashes.front().begun);
}

// Real engine scenes from public projects, changed on both sides in one
// part and each in a part of its own.
struct SceneCase {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string name;
  std::string folder;  // in the shared data
  std::string file;
  // Pairs of old and new text, applied to the scene as main has it. The first pair of each side
  // changes the same part and so makes the clash; the second is a change the other side does not
  // make.
  std::vector<std::pair<std::string, std::string>> mine, theirs;
  std::string mine_wins, theirs_wins;  // what only the winner's side has
  std::vector<std::string> both;       // one-sided changes that always stay
};

class SaveSceneClashTest : public SaveClashTest, public ::testing::WithParamInterface<SceneCase> {
 protected:
  // Called from the base SetUp, where the parameter is already set, so the untouched scene is
  // shipped with main and both edits share it as their origin.
  std::map<std::string, platform::Bytes> main_files() override {
    auto files = SaveClashTest::main_files();
    files[GetParam().file] = bytes_of(base_text());
    return files;
  }
  std::string base_text() {
    auto dir = tarnel::testing::shared_data_dir();
    // SetUp runs before the test body can ask for the shared data, so a missing folder gives an
    // empty scene here and is dealt with in the test.
    if (!dir) return {};
    return tarnel::testing::read_file_text(*dir / GetParam().folder / GetParam().file);
  }
  std::string edited(const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string text = base_text();
    // Each edit works on the result of the one before.
    for (const auto& [from, to] : edits) text = tarnel::testing::replaced(text, from, to);
    return text;
  }
};

TEST_P(SaveSceneClashTest, TheChosenSideWinsOnlyWhereTheTwoClashed) {
  const SceneCase& c = GetParam();
  TARNEL_REQUIRE_SHARED_DATA(dir, c.folder);
  clash({{c.file, edited(c.mine)}}, {{c.file, edited(c.theirs)}});
  ASSERT_EQ(head().clashes.size(), 1u);
  // Scenes are compared by their parts, unlike level.txt, whose clash is about lines.
  EXPECT_EQ(head().clashes.front().kind, ClashKind::SameParts);
  // Kept as copies because head() moves with each settling save; both rounds start again from this
  // commit.
  const cas::Hash32 combine = desk_->local.tip();
  const Commit combined = head();

  for (const std::string side : {"mine", "theirs"}) {
    SCOPED_TRACE(side);
    desk_->work_named_mut(kWork).value()->head = combine;
    testing::lay_by_hand(*desk_, combined.tree_root, combined.clashes);
    FolderSaved result = saved(keeping(side));
    ASSERT_TRUE(result.saved);
    EXPECT_TRUE(head().clashes.empty());
    const std::string settled = read(c.file);
    EXPECT_EQ(files_of(head().tree_root).at(c.file), settled);
    // The winner's value must be there and the loser's gone, so a file holding both values would
    // fail. The one-sided changes are then looked for whichever side won.
    EXPECT_NE(settled.find(side == "mine" ? c.mine_wins : c.theirs_wins), std::string::npos);
    EXPECT_EQ(settled.find(side == "mine" ? c.theirs_wins : c.mine_wins), std::string::npos);
    for (const std::string& kept : c.both) EXPECT_NE(settled.find(kept), std::string::npos) << kept;
  }
}

// In the first case both sides change the 0.5 wait, to 0.75 and 0.25, so one of these wins, while
// the moved position and the 3.0 wait stay in both rounds. In the second the line break in each
// pattern makes it match the whole name, so "Spawner6" does not also match a longer name that
// begins with it.
INSTANTIATE_TEST_SUITE_P(
    Engines, SaveSceneClashTest,
    ::testing::Values(
        SceneCase{"godot",
                  "engines/godot/2d/dodge_the_creeps",
                  "main.tscn",
                  {{"wait_time = 0.5", "wait_time = 0.75"}, {"Vector2(240, 450)", "Vector2(240, 500)"}},
                  {{"wait_time = 0.5", "wait_time = 0.25"}, {"wait_time = 2.0", "wait_time = 3.0"}},
                  "wait_time = 0.75",
                  "wait_time = 0.25",
                  {"Vector2(240, 500)", "wait_time = 3.0"}},
        SceneCase{"unity",
                  "engines/unity/OldPhysics2D/Assets/Scenes/Colliders",
                  "BoxCollider2D_Stacked.unity",
                  {{"m_Name: Ground\n", "m_Name: GroundMine\n"}, {"m_Name: Spawner6\n", "m_Name: Spawner6Mine\n"}},
                  {{"m_Name: Ground\n", "m_Name: GroundTheirs\n"}, {"m_Name: Spawner9\n", "m_Name: Spawner9Theirs\n"}},
                  "m_Name: GroundMine\n",
                  "m_Name: GroundTheirs\n",
                  {"m_Name: Spawner6Mine\n", "m_Name: Spawner9Theirs\n"}}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnel::verbs::ossel::desk
