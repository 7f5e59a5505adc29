/*
 * Checks backing out of a clash: a save that brought a teammate's changes in and left files in
 * conflict is undone, and the work returns to where it stood before. The fixture makes a real
 * clash between two people's folders through the program's own save, then calls the back out with
 * a desk open on the folder. Tests compare the lines said, the questions asked, the files in the
 * folder and the state on disk. Further fixtures build on the same clash with one file already
 * settled, or with saves made outside it. A desk left open by one call is closed before the next
 * is opened.
 */
#include "verbs/ossel/undo/back_out_clash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ossel/local.h"
#include "platform/file_io.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"
#include "verbs/save.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using desk::Commit;
using desk::Desk;
using desk::testing::all_lines;
using desk::testing::bytes_of;
using desk::testing::CommitKind;
using desk::testing::HistoryTeam;
using desk::testing::main_commit;
using desk::testing::picture;
using Texts = std::map<std::string, std::string>;

constexpr std::string_view kWork = "bea/cookie-jar";
// The closing lines of a back out that went through. Tests compare the whole output with them, so
// an extra line fails too.
const std::vector<std::string> kBackedOutLines = {
    "✓ Backed out. Your own saved work is exactly as it was.",
    "  The clash is still there: it comes back the next time you save, so sort it out with your teammate first."};

std::string text_of(const platform::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::ranges::find(lines, line) != lines.end();
}

// Main's m0 holds four files. Bea (B) saved her work "cookie jar" over it,
// changing level.txt and story.txt; Ana then shipped other changes to both
// and to notes.txt. Bea's next save brought main in: notes.txt combined,
// level.txt and story.txt left in clash. Her first save is where the clash
// began.
class BackOutClashTest : public ::testing::Test {
 protected:
  // The order matters: main must point at m0 before Bea joins from it, and her first save must
  // come before Ana's version reaches main, or there would be nothing to clash. Both change the
  // second line of level.txt and story.txt, while only Ana touches notes.txt.
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of("one\ntwo\nthree\n")},
                             {"story.txt", bytes_of("once\nupon\na time\n")},
                             {"notes.txt", bytes_of("a\nb\nc\n")},
                             {"art/sky.png", picture("sky")}},
                            std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    team_.join_b_with_files(m0_);

    write("level.txt", "one\nmine\nthree\n");
    write("story.txt", "once\nupon (Bea)\na time\n");
    SaveArgs first;
    first.message = "cookie jar";
    save(first);
    // Read now, because the next save moves the work's head on to the commit that holds the clash.
    beginning_ = *local().works.at(std::string(kWork)).head;

    const cas::Hash32 m1 = team_.commit_on_a(main_commit(CommitKind::Ship, {m0_}, 2, "Ana", "Ana's fix"),
                                             {{"level.txt", bytes_of("one\ntheirs\nthree\n")},
                                              {"story.txt", bytes_of("once\nupon (Ana)\na time\n")},
                                              {"notes.txt", bytes_of("a (Ana)\nb\nc\n")}},
                                             m0_);
    team_.move_ref("refs/main", m0_, m1);
    // This save brings Ana's version in. Exactly two clashes show that notes.txt combined and was
    // not left in conflict.
    ASSERT_EQ(save().clashes.size(), 2u) << all_lines(team_.lines);
  }

  // The beginning's files, as backing out with no saves of her own leaves
  // the folder.
  static Texts beginning_files() {
    // notes.txt is without Ana's "a (Ana)": backing out takes away all that main brought, also in
    // files that had combined well.
    return {{"level.txt", "one\nmine\nthree\n"},
            {"story.txt", "once\nupon (Bea)\na time\n"},
            {"notes.txt", "a\nb\nc\n"},
            {"art/sky.png", text_of(picture("sky"))}};
  }

  void write(const std::string& path, std::string_view text) {
    desk::testing::write_aged(team_.b_folder() / path, bytes_of(text));
  }

  // A save of B's folder in a run of its own, as the program makes it.
  Saved save(const SaveArgs& args = {}) {
    // The lines are cleared after the context is opened, so they hold this save's output only. A
    // failed save is recorded and gives an empty Saved, so the caller's own checks can still run.
    context::Context context = team_.open_b();
    team_.lines.clear();
    auto saved = verbs::save(context, args);
    EXPECT_TRUE(saved) << saved.error() << "\n" << all_lines(team_.lines);
    return saved.value_or(Saved{});
  }

  // A context on B's folder; with an answer, it has a way to confirm that
  // keeps each question and gives that answer.
  context::Context open_b(std::optional<std::uint8_t> answer = std::nullopt) {
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    context::ContextSetup setup;
    setup.folder = team_.b_folder();
    setup.mode = mode_;
    setup.out = [this](std::string_view line) { team_.lines.emplace_back(line); };
    // With no answer the confirm hook stays unset, which is how a run with nobody to ask looks.
    // That differs from an answer of no.
    if (answer) {
      setup.confirm = [this, answer](std::string_view question) {
        questions_.emplace_back(question);
        // Runs while the question is still open, before its answer is given, so a test can change
        // the folder in that gap.
        if (while_asked_) while_asked_();
        return *answer;
      };
    }
    auto opened = context::Context::open(std::move(setup));
    EXPECT_TRUE(opened) << opened.error();
    return std::move(opened).value();
  }

  // Backs out as the undo entry does: with a desk open on the folder.
  TarnelResult<Undone> back_out(std::string_view which, bool confirm, std::optional<std::uint8_t> answer = {},
                                const std::function<void(Desk&)>& plant = {}) {
    // The old desk was opened on the old context, so it must go before the context is replaced.
    desk_.reset();
    context_.emplace(open_b(answer));
    team_.lines.clear();
    desk_.emplace(desk::testing::open_desk(*context_));
    // Lets a test alter the open desk's own copy of the history before the back out looks at it.
    if (plant) plant(*desk_);
    // The optional itself is handed over, not the desk in it, so the back out can close the desk
    // and open it again.
    return back_out_of_clash(*context_, desk_, which, confirm);
  }
  // For calls that should not end in an error, even when nothing is backed out. An error is
  // recorded with the lines said, and an empty Undone is returned.
  Undone backed_out(std::string_view which, bool confirm, std::optional<std::uint8_t> answer = {}) {
    auto undone = back_out(which, confirm, answer);
    EXPECT_TRUE(undone) << undone.error() << "\n" << all_lines(team_.lines);
    return undone.value_or(Undone{});
  }

  // Read from disk each time, so the checks see what was really written and not what an open desk
  // remembers.
  tarnel::ossel::Local local() { return tarnel::ossel::Local::read(team_.b_folder()).value(); }
  // The state file's raw text, for checking that a refused back out did not change one byte of it.
  std::string state_text() { return platform::read_file(tarnel::ossel::Local::path(team_.b_folder(), "state")).value(); }

  // The folder's files by path, the state folder left out.
  Texts folder_files() {
    Texts files;
    for (auto it = std::filesystem::recursive_directory_iterator(team_.b_folder()); it != decltype(it)(); ++it) {
      const std::string path = it->path().lexically_relative(team_.b_folder()).generic_string();
      if (path == ".tarnel") {
        // Skipping the entry alone is not enough: the iterator would still go down into the folder
        // on its next step.
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) files[path] = platform::read_file(it->path()).value();
    }
    return files;
  }

  // Reads through the open desk, so it may be called only after a back out has left one in desk_.
  Commit commit(const cas::Hash32& id) { return desk_->ossel.commit(id).value(); }

  // The folder stands on its work's head, with nothing unsaved against it.
  void expect_standing_on_head() {
    // Four things must agree: the journal's base is the head's tree, the head has no clash, the
    // files show no change against that tree, and the state on disk equals the desk's copy. If the
    // journal still stood on the clash's tree, the next save would measure changes from the wrong
    // files.
    Desk& desk = *desk_;
    const Commit head = desk.head_commit().value();
    EXPECT_EQ(desk.journal.base(), head.tree_root);
    EXPECT_TRUE(head.clashes.empty());
    EXPECT_EQ(desk.ossel.changes(desk.journal, head.tree_root).value(), std::vector<tarnel::ossel::Change>{});
    EXPECT_EQ(local(), desk.local);
  }

  // The work's head after a back out that kept saves: one "Back out of a
  // clash" on the beginning.
  void expect_back_out_commit() {
    const tarnel::ossel::Work work = local().works.at(std::string(kWork));
    ASSERT_TRUE(work.head);
    ASSERT_NE(*work.head, beginning_);
    const Commit head = commit(*work.head);
    EXPECT_EQ(head.kind, CommitKind::Save);
    EXPECT_EQ(head.message, "Back out of a clash");
    // The beginning is the only parent, so the commits made during the clash are no longer under
    // the head. The base is m0 again, not Ana's version, which is why a later save brings her
    // changes in anew.
    EXPECT_EQ(head.parents, std::vector<cas::Hash32>{beginning_});
    EXPECT_EQ(head.base, m0_);
    EXPECT_EQ(head.work, std::string(kWork));
    EXPECT_EQ(head.title, "Cookie jar");
    EXPECT_EQ(head.author, "Bea Fisher");
    EXPECT_TRUE(head.clashes.empty());
    EXPECT_EQ(work.base, m0_);
  }

  HistoryTeam team_;
  cas::Hash32 m0_;
  // The head of Bea's work after her first save, before main was brought in. Backing out returns
  // to it or puts one new commit on it.
  cas::Hash32 beginning_;
  std::vector<std::string> questions_;
  // Empty unless a test sets it.
  std::function<void()> while_asked_;
  // Chooses whether hints are worded as commands or as an agent's tools.
  context::Mode mode_ = context::Mode::CommandLine;
  // Declared before desk_, so that it is destroyed after it: the desk is opened on this context.
  std::optional<context::Context> context_;
  std::optional<Desk> desk_;
};

// How the undo was called, and the answer its caller would give.
struct Call {
  std::string name;
  std::string_view which;
  bool confirm;
  // Nothing here means there is no way to ask at all.
  std::optional<std::uint8_t> answer;
};
std::string call_name(const ::testing::TestParamInfo<Call>& info) { return info.param.name; }
// Lets a failing test show the case's name where gtest would otherwise print the raw bytes of the
// struct.
void PrintTo(const Call& call, std::ostream* out) { *out << call.name; }

class NothingDoneTest : public BackOutClashTest, public ::testing::WithParamInterface<Call> {};

// No clash file was touched, so there is nothing to lose and nothing to ask, whichever way the
// undo was called.
TEST_P(NothingDoneTest, BacksOutAtOnceWithoutAQuestion) {
  const Call& c = GetParam();
  const Undone undone = backed_out(c.which, c.confirm, c.answer);
  EXPECT_TRUE(undone.backed_out);
  EXPECT_FALSE(undone.needs_confirmation);
  EXPECT_TRUE(undone.clash_files.empty());
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(team_.lines, kBackedOutLines);

  // No save of hers during the clash: no new commit, the work stands on
  // the beginning again.
  const tarnel::ossel::Work work = local().works.at(std::string(kWork));
  // The head is the very commit from before the clash, not a new one with the same files.
  EXPECT_EQ(work.head, beginning_);
  EXPECT_EQ(work.base, m0_);
  EXPECT_EQ(folder_files(), beginning_files());
  expect_standing_on_head();

  // The teammates' work is still on main: the clash comes back.
  desk_.reset();
  // The desk is closed first, as the save opens the folder in a run of its own.
  EXPECT_EQ(save().clashes.size(), 2u) << all_lines(team_.lines);
}

// Where an answer can be given it is no, so a question asked by mistake would stop the back out
// and fail the test.
INSTANTIATE_TEST_SUITE_P(Calls, NothingDoneTest,
                         ::testing::Values(Call{"NobodyToAsk", "", false, std::nullopt},
                                           Call{"ClashWithoutYes", "clash", false, context::kNo},
                                           Call{"YesWithoutClash", "", true, context::kNo}),
                         call_name);

// Bea settled level.txt and saved; story.txt is still in clash.
class SettledOneTest : public BackOutClashTest {
 protected:
  void SetUp() override {
    BackOutClashTest::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the lines below
    // would run with no server and no folder.
    if (IsSkipped()) return;
    // Replacing the whole file removes its clash block, which settles it; the save then reports
    // story.txt alone.
    write("level.txt", "one\nmine and theirs\nthree\n");
    ASSERT_EQ(save().clashes.size(), 1u) << all_lines(team_.lines);
  }
};

class SettledOneAskedTest : public SettledOneTest, public ::testing::WithParamInterface<Call> {};

TEST_P(SettledOneAskedTest, ThrowingAwayASettledFileIsAskedUnlessTheClashWasNamedWithAYes) {
  const Call& c = GetParam();
  const Undone undone = backed_out(c.which, c.confirm, c.answer);
  EXPECT_TRUE(undone.backed_out);
  // Only the word "clash" together with a yes skips the question. A yes without the word still
  // asks, since the caller may not have known that a clash is what would be undone.
  const bool named_with_yes = c.which == "clash" && c.confirm;
  EXPECT_EQ(questions_, named_with_yes ? std::vector<std::string>{}
                                       : std::vector<std::string>{"Throw that away and back out?"});
  std::vector<std::string> said = {
      "Backing out throws away what has been done so far to sort out the clash, in 1 file:", "    level.txt"};
  said.insert(said.end(), kBackedOutLines.begin(), kBackedOutLines.end());
  EXPECT_EQ(team_.lines, said);
  // What she saved since the beginning lies wholly in a clash file and is thrown away, so no new
  // commit is made.
  EXPECT_EQ(local().works.at(std::string(kWork)).head, beginning_);
  EXPECT_EQ(folder_files(), beginning_files());
  expect_standing_on_head();
}

INSTANTIATE_TEST_SUITE_P(Calls, SettledOneAskedTest,
                         ::testing::Values(Call{"ClashWithYes", "clash", true, context::kYes},
                                           Call{"YesWithoutClash", "", true, context::kYes},
                                           Call{"ClashWithoutYes", "clash", false, context::kYes}),
                         call_name);

// An answer of no is a decision, so needs_confirmation stays false and one line closes the matter.
// With nobody to ask it is true, and the lines tell how to call again with a yes.
TEST_F(SettledOneTest, WithoutAYesNothingIsWrittenAndTheDeskIsOpenAgain) {
  struct Case {
    std::string name;
    context::Mode mode;
    std::optional<std::uint8_t> answer;
    std::vector<std::string> after_list;
    bool needs_confirmation;
  };
  const std::vector<Case> cases = {
      {"no", context::Mode::CommandLine, context::kNo,
       {"Nothing was changed. When the files are sorted out: tarnel save"}, false},
      {"nobody to ask",
       context::Mode::CommandLine,
       std::nullopt,
       {"", "Nothing was changed. To keep it and finish the clash: tarnel save",
        "To back out anyway: tarnel undo clash --yes"},
       true},
      {"nobody to ask an agent",
       context::Mode::Agent,
       std::nullopt,
       {"", "Nothing was changed. To keep it and finish the clash: the \"save\" tool",
        "To back out anyway: the \"undo\" tool with which: \"clash\", confirm: true"},
       true},
  };
  // Taken once before the loop: no case may change anything, so all of them are held to the same
  // files and state.
  const Texts files = folder_files();
  const std::string state = state_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mode_ = c.mode;
    const Undone undone = backed_out("", false, c.answer);
    EXPECT_FALSE(undone.backed_out);
    EXPECT_EQ(undone.needs_confirmation, c.needs_confirmation);
    EXPECT_EQ(undone.clash_files, std::vector<std::string>{"level.txt"});
    std::vector<std::string> said = {
        "Backing out throws away what has been done so far to sort out the clash, in 1 file:", "    level.txt"};
    said.insert(said.end(), c.after_list.begin(), c.after_list.end());
    EXPECT_EQ(team_.lines, said);
    // The caller's desk must be there again even though nothing was done.
    EXPECT_TRUE(desk_.has_value());
    EXPECT_EQ(folder_files(), files);
    EXPECT_EQ(state_text(), state);
    desk_.reset();
  }
}

// Saving the unsaved work first must not settle the last clash file with
// the edit being thrown away: the back out would then find no clash left.
TEST_F(SettledOneTest, AnUnsavedEditThatFinishesTheClashIsThrownAwayAllTheSame) {
  // This text has no clash block left, so an ordinary save would count story.txt as settled. The
  // notes.txt edit is unsaved too, but lies outside the clash and must be kept.
  write("story.txt", "once\nupon (Bea and Ana)\na time\n");
  write("notes.txt", "a (Ana)\nb\nc (unsaved)\n");
  const Undone undone = backed_out("clash", true);
  EXPECT_TRUE(undone.backed_out);
  // Two files: level.txt, settled by a save, and story.txt, settled only in the folder.
  EXPECT_TRUE(has_line(team_.lines, "Backing out throws away what has been done so far to sort out the clash, in 2 files:"))
      << all_lines(team_.lines);
  expect_back_out_commit();
  Texts expected = beginning_files();
  // Her third line is carried over to the beginning's version, while Ana's first line stays
  // behind.
  expected["notes.txt"] = "a\nb\nc (unsaved)\n";
  EXPECT_EQ(folder_files(), expected);
  expect_standing_on_head();
}

TEST_F(SettledOneTest, AClashSortedOutWhileTheQuestionWasOpenIsNotBackedOutOf) {
  // Someone finishes the clash while the question waits: the folder is not
  // held meanwhile, so their save goes through.
  while_asked_ = [this] {
    write("story.txt", "once\nupon (Bea and Ana)\na time\n");
    EXPECT_TRUE(save().clashes.empty()) << all_lines(team_.lines);
  };
  const Texts files_before = folder_files();
  // The undo was not named "clash", so the yes in the call does not skip the question. The answer
  // is yes as well, so only the second look at the folder can stop the back out.
  auto refused = back_out("", true, context::kYes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "The clash was sorted out in the meantime, so there is nothing to back out of.");
  EXPECT_EQ(refused.error().hints(), std::vector<std::string>{"Nothing was changed."});
  Texts settled = files_before;
  settled["story.txt"] = "once\nupon (Bea and Ana)\na time\n";
  EXPECT_EQ(folder_files(), settled);
  // The save made during the question stands: the work's head has no clash, and it was not moved
  // back to the beginning.
  EXPECT_TRUE(commit(*local().works.at(std::string(kWork)).head).clashes.empty());
}

// What Bea saved during the clash, outside it, and what the folder then
// holds over the beginning's files.
struct SavedCase {
  std::string name;
  std::map<std::string, std::optional<std::string>> saved;  // nothing: the file removed
  // Only the files that differ from the beginning's; a removed file is known from the saved map
  // instead.
  Texts expected;
};

void PrintTo(const SavedCase& c, std::ostream* out) { *out << c.name; }

class SavesOutsideTest : public BackOutClashTest, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(SavesOutsideTest, AreKeptInABackOutCommitOnTheBeginning) {
  const SavedCase& c = GetParam();
  for (const auto& [path, text] : c.saved) {
    if (text)
      write(path, *text);
    else
      std::filesystem::remove(team_.b_folder() / path);
  }
  // Both clashes must still be open, or the case would no longer test saves made outside them.
  ASSERT_EQ(save().clashes.size(), 2u) << all_lines(team_.lines);

  const Undone undone = backed_out("", false);
  EXPECT_TRUE(undone.backed_out);
  EXPECT_EQ(team_.lines, kBackedOutLines);
  expect_back_out_commit();
  Texts expected = beginning_files();
  // Removals need a pass of their own, because the expected map can add or replace a file but
  // cannot say that one is gone.
  for (const auto& [path, text] : c.saved)
    if (!text) expected.erase(path);
  for (const auto& [path, text] : c.expected) expected[path] = text;
  EXPECT_EQ(folder_files(), expected);
  expect_standing_on_head();
}

// In the last case Bea rewrote the same first line that Ana had changed, "a" to "a (Ana)" to "a
// (Ana and Bea)". Her change cannot be lifted off Ana's, so her file is kept whole, Ana's words
// included.
INSTANTIATE_TEST_SUITE_P(
    Saves, SavesOutsideTest,
    ::testing::Values(
        SavedCase{"NewFile", {{"extra.txt", "made during the clash\n"}}, {{"extra.txt", "made during the clash\n"}}},
        SavedCase{"RemovedFile", {{"art/sky.png", std::nullopt}}, {}},
        // Ana changed the first line of notes.txt: Bea's change goes onto
        // the beginning's version without Ana's.
        SavedCase{"ChangeThatCombines", {{"notes.txt", "a (Ana)\nb\nc (Bea)\n"}}, {{"notes.txt", "a\nb\nc (Bea)\n"}}},
        SavedCase{"ChangeThatDoesNotCombine",
                  {{"notes.txt", "a (Ana and Bea)\nb\nc\n"}},
                  {{"notes.txt", "a (Ana and Bea)\nb\nc\n"}}}),
    [](const ::testing::TestParamInfo<SavedCase>& info) { return info.param.name; });

// Two unsaved edits go opposite ways. The line added to notes.txt is saved and carried over to the
// beginning, while the half sorted story.txt is listed and dropped. level.txt was not touched, so
// the count is 1.
TEST_F(BackOutClashTest, UnsavedWorkOutsideTheClashIsSavedFirstAndKeptWhileAClashFileEditIsThrownAway) {
  write("notes.txt", "a (Ana)\nb\nc\nd (unsaved)\n");
  write("story.txt", "once\nupon (half sorted)\na time\n");
  const Undone undone = backed_out("clash", true);
  EXPECT_TRUE(undone.backed_out);
  EXPECT_TRUE(has_line(team_.lines, "Backing out throws away what has been done so far to sort out the clash, in 1 file:"))
      << all_lines(team_.lines);
  EXPECT_TRUE(has_line(team_.lines, "    story.txt")) << all_lines(team_.lines);
  expect_back_out_commit();
  Texts expected = beginning_files();
  expected["notes.txt"] = "a\nb\nc\nd (unsaved)\n";
  EXPECT_EQ(folder_files(), expected);
  expect_standing_on_head();
}

TEST_F(BackOutClashTest, AClashFileBegunOnAndSavedIsListed) {
  // An edit outside the clash block keeps the clash open, begun.
  write("level.txt", platform::read_file(team_.b_folder() / "level.txt").value() + "four\n");
  const Saved saved = save();
  ASSERT_EQ(saved.clashes.size(), 2u) << all_lines(team_.lines);
  // Both files are still in clash, so the count alone cannot tell that work was done on one; the
  // begun mark does.
  ASSERT_TRUE(std::ranges::any_of(saved.clashes, [](const ConflictEntry& entry) {
    return entry.path == "level.txt" && entry.begun;
  }));
  const Texts files = folder_files();
  // Begun work counts as something to lose, just as a settled file does. With nobody to ask, the
  // back out stops and names the file.
  const Undone undone = backed_out("", false);
  EXPECT_TRUE(undone.needs_confirmation);
  EXPECT_EQ(undone.clash_files, std::vector<std::string>{"level.txt"});
  EXPECT_EQ(folder_files(), files);
}

// A deletion counts as something done to the clash file, so it is listed. It is not kept as a
// removal: the file returns with Bea's own text, and no new commit is made.
TEST_F(BackOutClashTest, AClashFileDeletedInTheFolderComesBack) {
  std::filesystem::remove(team_.b_folder() / "level.txt");
  const Undone undone = backed_out("clash", true);
  EXPECT_TRUE(undone.backed_out);
  EXPECT_TRUE(has_line(team_.lines, "    level.txt")) << all_lines(team_.lines);
  EXPECT_EQ(local().works.at(std::string(kWork)).head, beginning_);
  EXPECT_EQ(folder_files(), beginning_files());
  expect_standing_on_head();
}

TEST_F(BackOutClashTest, AHistoryThatCannotBeBackedOutOfIsRefusedBeforeAnythingIsWritten) {
  // Each plants, in the open desk, a tip the folder's history cannot have.
  struct Case {
    std::string message;
    std::function<void(Desk&)> plant;
  };
  // Stores a copy of the clash commit with other parents and points the work at it in the open
  // desk's memory only. The state on disk is untouched, so the next case opens on the true history
  // again.
  const auto tip_with_parents = [](Desk& desk, std::vector<cas::Hash32> parents) {
    Commit tip = desk.head_commit().value();
    tip.parents = std::move(parents);
    desk.local.works.at(std::string(kWork)).head = Commit::store(desk.ossel, tip).value();
  };
  const std::vector<Case> cases = {
      {"A clash is in no work.",
       [](Desk& desk) {
         // The folder is set to stand on the clash commit itself before its work is dropped, so
         // the clash is still there but belongs to no work.
         desk.local.at = desk.local.tip();
         desk.local.work.reset();
       }},
      {"A clash has no beginning.", [&](Desk& desk) { tip_with_parents(desk, {}); }},
      // Main's first version carries no work it was saved in.
      {"A clash has no work under it.", [&](Desk& desk) { tip_with_parents(desk, {m0_}); }},
  };
  const Texts files = folder_files();
  const std::string state = state_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto refused = back_out("", false, std::nullopt, c.plant);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
    // Broken marks a history that contradicts itself, as opposed to a choice the caller could make
    // differently.
    EXPECT_EQ(refused.error().kind(), ErrorKind::Broken);
    EXPECT_EQ(folder_files(), files);
    EXPECT_EQ(state_text(), state);
    desk_.reset();
  }
}

}  // namespace
}  // namespace tarnel::verbs::ossel::undo
