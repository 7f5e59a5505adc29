/*
 * Runs lays between stored versions of a small game folder and checks what each one leaves behind:
 * the files on disk, the journal that records them, and the record of the move. A test first calls
 * `hosted_.lay`, which fills the folder and starts a new journal on that version, then stores a
 * target version and lays it. Where a lay is refused or fails, the folder, the journal's base and
 * the temporary files are compared with the state before it. Several tests call a single step
 * directly, such as placing a list of files or recording laid ones, where a whole lay would not
 * reach the case.
 */
#include "ossel/lay/lay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dewrap/zstd.h"
#include "ossel/lay/laying.h"
#include "ossel/lay/put_files.h"
#include "support/sample_data.h"
#include "workspace/journal/journal.h"

namespace tarnel::ossel {
namespace {

using testing::Files;
using tarnel::testing::SampleKind;
using tarnel::testing::sample_bytes;
namespace fs = std::filesystem;

// Gives these tests a suite name of their own. GoogleTest builds a new fixture for each test, so
// the scratch home, store and folder are not shared between them.
class Lay : public testing::Laying {};

// From A to B every kind of change happens at once: a.txt and tools/run.sh get other text,
// keep.txt stays the same, old/deep/gone.txt goes, and new/deep/n.txt comes in folders that do not
// exist yet.
const Files kVersionA = {{"a.txt", "alpha\n"},
                         {"keep.txt", "kept\n"},
                         {"old/deep/gone.txt", "gone\n"},
                         {"tools/run.sh", "echo a\n"}};
const Files kVersionB = {{"a.txt", "alpha, changed\n"},
                         {"keep.txt", "kept\n"},
                         {"new/deep/n.txt", "new\n"},
                         {"tools/run.sh", "echo b\n"}};

TEST_F(Lay, MovesTheFolderToTheVersionAndRecordsEveryFile) {
  hosted_.lay(kVersionA);
  const cas::Hash32 b = with_mode(version_of(kVersionB), "tools/run.sh", cas::kModeExecutable);
  const std::int64_t before = workspace::journal::wall_clock_ns();
  // Taken before the lay, because a file written anew and renamed into place has another inode
  // even when its bytes are equal. Comparing text alone would not show a needless rewrite.
  const auto kept_inode = platform::status_no_follow(folder() / "keep.txt")->inode;
  // The message after `<<` is evaluated only when the assertion fails, so `lay(b)` runs once on
  // success; on failure it runs a second time to give the error's words.
  ASSERT_TRUE(lay(b)) << lay(b).error();
  const std::int64_t after = workspace::journal::wall_clock_ns();

  EXPECT_EQ(folder_files(), kVersionB);
  EXPECT_FALSE(fs::exists(folder() / "old")) << "a folder left empty goes";
  EXPECT_EQ(permissions("a.txt"), 0644u);
  EXPECT_EQ(permissions("tools/run.sh"), 0755u);
  EXPECT_EQ(platform::status_no_follow(folder() / "keep.txt")->inode, kept_inode)
      << "a file the version does not change is not rewritten";
  const std::int64_t modified = platform::status_no_follow(folder() / "a.txt")->modified_ns;
  // A laid file's modification time is set back by `kLaidFileAgeNs` from the moment of the lay, so
  // both bounds are shifted by that much, with one second allowed on either side.
  EXPECT_GE(modified, before - kLaidFileAgeNs - 1'000'000'000);
  EXPECT_LE(modified, after - kLaidFileAgeNs + 1'000'000'000);

  Journal laid = journal();
  EXPECT_EQ(laid.base(), b);
  // A removed file must leave the journal as well as the folder; the paths the folder should hold
  // are checked one by one below.
  EXPECT_FALSE(laid.files().contains("old/deep/gone.txt"));
  for (const auto& [path, text] : kVersionB) {
    ASSERT_TRUE(laid.files().contains(path)) << path;
    EXPECT_FALSE(laid.files().at(path).racy()) << path;
  }
  // Reads the folder against the journal and the version together: files, modes and stamps must
  // agree so well that nothing counts as changed by the person.
  EXPECT_TRUE(handle().changes(laid, b)->empty());
  // The caller clears the record once the folder's state is saved.
  const std::optional<Moving> record = read_state_file(handle());
  ASSERT_TRUE(record);
  // Only this lay's target is listed, as no earlier record was there to extend.
  EXPECT_EQ(record->to, std::vector<cas::Hash32>{b});
  EXPECT_TRUE(temp_files().empty());
}

// Two ways to have nothing to do: the folder already stands on the version, or it stands on
// another one but already holds the file that differs. Neither moves a file, so there is nothing a
// recovery would need a record for.
TEST_F(Lay, ALayWithNothingToChangeWritesNoRecord) {
  Files with_extra = kVersionA;
  with_extra["extra.txt"] = "saved, not yet in a version\n";
  const cas::Hash32 full = hosted_.lay(with_extra);
  ASSERT_TRUE(lay(full));
  EXPECT_FALSE(has_record());

  // The folder already holds the one file the version adds.
  const cas::Hash32 without =
      content::write_entries(handle(), full, {{"extra.txt", std::nullopt}}, {}).value();
  // The journal is made to stand on the version without extra.txt while the file itself stays in
  // the folder. `standing` is a loaded copy, so it has to be saved before the next lay can see the
  // new base.
  Journal standing = journal();
  standing.set_base(without);
  ASSERT_TRUE(standing.save(false));
  const auto inode = platform::status_no_follow(folder() / "extra.txt")->inode;
  ASSERT_TRUE(lay(full));
  EXPECT_FALSE(has_record());
  // The base still moves to the version laid, although no file was written and no record made.
  EXPECT_EQ(journal().base(), full);
  EXPECT_EQ(platform::status_no_follow(folder() / "extra.txt")->inode, inode);
}

TEST_F(Lay, UnsavedEditsInTheWayMoveNothing) {
  const cas::Hash32 a = hosted_.lay(kVersionA);
  const cas::Hash32 b = version_of(kVersionB);
  write("a.txt", "my own edit\n");
  // Taken after the edit, so that the comparison covers the whole folder: a lay that had removed
  // old/deep/gone.txt or added new/deep/n.txt before refusing would show here too.
  const Files edited = folder_files();

  auto laid = lay(b);
  ASSERT_FALSE(laid);
  EXPECT_EQ(laid.error().kind(), ErrorKind::UnsavedInTheWay);
  EXPECT_EQ(laid.error().message(),
            "Teammates have shipped changes to a.txt, and you have changed it here too.");
  EXPECT_EQ(laid.error().hints(),
            std::vector<std::string>{"Nothing was moved, so your changes are as you left them."});
  EXPECT_EQ(folder_files(), edited);
  EXPECT_FALSE(has_record());
  EXPECT_EQ(journal().base(), a);
}

TEST_F(Lay, IgnoredFilesOfThePersonsOwnAreToldApart) {
  hosted_.lay({{".gitignore", "*.log\n"}});
  // The version ships build.log although its own .gitignore covers that name. The person's
  // build.log is therefore an ignored file in the way, not an edit of a game file, and the error
  // has words and hints of its own.
  const cas::Hash32 b = version_of({{".gitignore", "*.log\n"}, {"build.log", "theirs\n"}});
  write("build.log", "mine\n");

  auto laid = lay(b);
  ASSERT_FALSE(laid);
  EXPECT_EQ(laid.error().kind(), ErrorKind::UnsavedInTheWay);
  EXPECT_EQ(laid.error().message(),
            "Teammates have shipped build.log, and you have it here as files of your own, which "
            ".gitignore leaves out.");
  EXPECT_EQ(laid.error().hints(),
            (std::vector<std::string>{
                "Move it somewhere else, or delete it if it is not needed. Then try again.",
                "Nothing was moved, so everything is as you left it."}));
  EXPECT_EQ(*read("build.log"), "mine\n");
}

TEST_F(Lay, ManyUnsavedPathsAreCounted) {
  Files theirs;
  // Seven names, a to g, are one more than the message spells out: six are listed and the seventh
  // becomes "1 more".
  for (char name = 'a'; name <= 'g'; ++name) {
    theirs[std::string(1, name) + ".txt"] = "theirs\n";
    write(std::string(1, name) + ".txt", "mine\n");
  }
  // The new journal records x.txt alone, so the seven files written above are the person's own,
  // unknown to it. x.txt is equal in both versions and must not be counted among the paths in the
  // way.
  hosted_.lay({{"x.txt", "x\n"}});
  theirs["x.txt"] = "x\n";
  auto laid = lay(version_of(theirs));
  ASSERT_FALSE(laid);
  EXPECT_EQ(laid.error().message(),
            "Teammates have shipped changes to a.txt, b.txt, c.txt, d.txt, e.txt, f.txt and 1 "
            "more, and you have changed them here too.");
}

// Each blocked lay fails with its own words, writes nothing outside the
// folder, and puts back what it had changed before the block.
TEST(LayBlocked, BlockedPathsFailAndPutTheFolderBack) {
  // `block` puts the obstacle into a folder that already stands on the first version. `message`
  // has a placeholder because the scratch folder's path is known only when the test runs.
  struct Case {
    std::string name;
    Files version;
    std::function<void(testing::LayFolder&)> block;
    std::string message;  // "{folder}" stands for the game folder
  };
  // The first two versions also change a.txt, which can be laid without trouble, so there is
  // something to put back when assets/x.txt fails. The third is refused earlier, before a.txt is
  // touched.
  const std::vector<Case> cases = {
      {"a parent folder that is a link",
       {{"a.txt", "alpha, changed\n"}, {"assets/x.txt", "x\n"}},
       [](testing::LayFolder& at) {
         // The link leads to a real folder outside the game. A lay that followed it would succeed
         // and write x.txt there, which the check that "outside" is still empty would catch.
         fs::create_directory_symlink(at.hosted_.scratch() / "outside", at.folder() / "assets");
       },
       "{folder}/assets is not a folder here, so assets/x.txt cannot be put in it."},
      {"a parent folder that is a file",
       {{"a.txt", "alpha, changed\n"}, {"assets/x.txt", "x\n"}},
       [](testing::LayFolder& at) { at.write("assets", "a file of mine\n"); },
       "{folder}/assets is not a folder here, so assets/x.txt cannot be put in it."},
      // Caught as the person's work before anything moves.
      {"a folder with files where a file goes",
       {{"a.txt", "alpha, changed\n"}, {"b.txt", "b\n"}},
       [](testing::LayFolder& at) { at.write("b.txt/inside.txt", "mine\n"); },
       "Teammates have shipped changes to b.txt, and you have changed it here too."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that the obstacle of one is not in the way of the next.
    testing::LayFolder at;
    const cas::Hash32 a = at.hosted_.lay({{"a.txt", "alpha\n"}});
    const cas::Hash32 b = at.version_of(c.version);
    // Made for every case, not just the one with the link, because the check on it below runs for
    // all of them.
    fs::create_directories(at.hosted_.scratch() / "outside");
    c.block(at);
    // Taken after the obstacle is in place, so the person's own file or folder must survive the
    // failed lay as well.
    const Files before = at.folder_files();

    auto laid = at.lay(b);
    ASSERT_FALSE(laid);
    std::string message = c.message;
    // The placeholder "{folder}" is eight characters long, hence the 8.
    if (message.starts_with("{folder}")) message.replace(0, 8, at.folder().string());
    EXPECT_EQ(laid.error().message(), message);
    EXPECT_EQ(at.folder_files(), before) << "a.txt, written first, is put back";
    EXPECT_TRUE(fs::is_empty(at.hosted_.scratch() / "outside"));
    // Once the folder is put back, nothing is left to recover: the record and the journal's copy
    // are both gone, and the base is still the first version.
    EXPECT_FALSE(at.has_record());
    EXPECT_FALSE(at.has_journal_copy());
    EXPECT_EQ(at.journal().base(), a);
    EXPECT_TRUE(at.temp_files().empty());
  }
}

TEST_F(Lay, AnEmptyFolderWhereAFileGoesIsReplaced) {
  hosted_.lay({{"a.txt", "alpha\n"}});
  fs::create_directory(folder() / "b.txt");
  ASSERT_TRUE(lay(version_of({{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}})));
  EXPECT_EQ(*read("b.txt"), "bravo\n");
}

// A folder that gains files after the lay looked is still never replaced.
TEST_F(Lay, AFolderWithFilesIsNeverReplacedByAFile) {
  write("b.txt/inside.txt", "mine\n");
  write(".tarnel/laid.tmp", "bravo\n");
  // Called directly, since a whole lay would already refuse this folder as the person's unsaved
  // work. The temporary file stands in the state folder as one written and waiting to be moved to
  // b.txt.
  auto moved = folder_in_the_way(handle(), folder() / ".tarnel/laid.tmp", "b.txt");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(),
            "b.txt is a folder here with files in it, and a file for teammates.");
  EXPECT_EQ(moved.error().hints(),
            std::vector<std::string>{"Rename or move the folder, then try again."});
  EXPECT_EQ(*read("b.txt/inside.txt"), "mine\n");
}

TEST_F(Lay, ALinksModeIsRefusedAndTheLayRolledBack) {
  const cas::Hash32 a = hosted_.lay({{"a.txt", "alpha\n"}});
  const cas::Hash32 b =
      with_mode(version_of({{"a.txt", "alpha, changed\n"}, {"z-link", "/etc/passwd"}}), "z-link",
                cas::kModeSymlink);
  auto laid = lay(b);
  ASSERT_FALSE(laid);
  EXPECT_EQ(laid.error().message(),
            "A file of this game is a kind that Tarnel does not put in a folder, such as a link.");
  EXPECT_EQ(folder_files(), (Files{{"a.txt", "alpha\n"}}));
  // `symlink_status` looks at the link itself; a plain `exists` would follow it and answer for its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "z-link")));
  EXPECT_FALSE(has_record());
  EXPECT_EQ(journal().base(), a);
}

// Files are written ahead of the one being placed: many of one content
// come out whole, and a failure among them leaves none of those written
// ahead behind, nor any placed before it.
TEST_F(Lay, ManyFilesAreLaidWholeAndAFailureAmongThemLeavesNothingWrittenAhead) {
  const cas::Hash32 a = hosted_.lay({{"a.txt", "alpha\n"}});
  Files many = {{"a.txt", "alpha\n"}};
  for (int i = 0; i < 60; ++i) {
    const std::string name = "many/" + std::to_string(100 + i) + ".txt";
    // Every third file, twenty of the sixty, has the same text; the other forty each have their
    // own, made from their name.
    many[name] = i % 3 == 0 ? std::string("the same in many files\n") : name + " alone\n";
  }
  // many/130.txt comes from i = 30, halfway through the list and one of those sharing a text, so
  // there are files on both sides of the one that fails.
  const cas::Hash32 bad = with_mode(version_of(many), "many/130.txt", cas::kModeSymlink);
  auto laid = lay(bad);
  ASSERT_FALSE(laid);
  EXPECT_EQ(laid.error().message(),
            "A file of this game is a kind that Tarnel does not put in a folder, such as a link.");
  EXPECT_EQ(folder_files(), (Files{{"a.txt", "alpha\n"}}));
  EXPECT_TRUE(temp_files().empty());
  EXPECT_EQ(journal().base(), a);

  // The same folder then takes the version without the bad mode, which shows that the failed lay
  // left nothing that blocks a later one.
  const cas::Hash32 good = version_of(many);
  ASSERT_TRUE(lay(good));
  EXPECT_EQ(folder_files(), many);
  EXPECT_TRUE(temp_files().empty());
  Journal laid_journal = journal();
  EXPECT_TRUE(handle().changes(laid_journal, good)->empty());
}

// A file rebuilt from its recipe is written by the thread recording the
// lay, between the files the other threads write, never two of one content
// at once: among many files each comes out whole, wherever it falls in the
// list.
TEST_F(Lay, FilesWithARecipeAmongManyComeOutWhole) {
  hosted_.lay({{"a.txt", "alpha\n"}});
  Files many = {{"a.txt", "alpha\n"}};
  for (int i = 0; i < 80; ++i)
    many["many/" + std::to_string(100 + i) + ".txt"] = "file " + std::to_string(i) + "\n";
  for (int i = 0; i < 8; ++i) {
    platform::Bytes blend = {'B', 'L', 'E', 'N', 'D', 'E', 'R', '_', 'v', '4', '0', '0'};
    // The seed is 1 for even i and 2 for odd, so the eight scenes hold only two contents, four
    // files each. That brings up the case of one content wanted at several paths.
    const platform::Bytes text = sample_bytes(SampleKind::Text, 60000, 1 + i % 2);
    blend.insert(blend.end(), text.begin(), text.end());
    const platform::Bytes packed = dewrap::zstd::compress_with_options(blend, {});
    // Scenes 0 to 3 go under "blend/" and 4 to 7 under "zz/", so by name they fall both before and
    // after the "many/" files.
    const std::string folder = i < 4 ? "blend/" : "zz/";
    many[folder + std::to_string(i) + ".blend"] = std::string(packed.begin(), packed.end());
  }
  const cas::Hash32 root = version_of(many);
  // Without a recipe the scenes would be laid like ordinary files, and the test would pass without
  // trying what it is for.
  ASSERT_TRUE(content::file_at(handle(), root, "zz/7.blend").value()->recipe)
      << "the scenes must be stored unwrapped";
  ASSERT_TRUE(lay(root));
  EXPECT_EQ(folder_files(), many);
  EXPECT_TRUE(temp_files().empty());
  Journal laid_journal = journal();
  EXPECT_TRUE(handle().changes(laid_journal, root)->empty());
}

// Files new to the folder are written by several threads straight into
// their folders: under a narrow umask they still get exactly 0644 or 0755,
// the time set back, and a stamp the journal vouches for.
TEST_F(Lay, NewFilesGetTheirModesTimesAndStampsWhateverTheUmask) {
  hosted_.lay({{"a.txt", "alpha\n"}});
  Files many = {{"a.txt", "alpha\n"}};
  for (int i = 0; i < 40; ++i)
    many["new/" + std::to_string(i % 4) + "/" + std::to_string(i) + ".txt"] = std::to_string(i);
  // File 5 lies in new/1 because 5 % 4 is 1; the path must name one of the files made above.
  const cas::Hash32 b = with_mode(version_of(many), "new/1/5.txt", cas::kModeExecutable);
  // The umask belongs to the whole process, so it is narrowed only around the lay and restored
  // before the assertion, which would leave the test on failure. Under 077 a file created with
  // 0644 would come out as 0600, and one with 0755 as 0700, unless the lay sets the mode itself.
  const mode_t old_mask = ::umask(077);
  const std::int64_t before = workspace::journal::wall_clock_ns();
  auto laid = lay(b);
  ::umask(old_mask);
  ASSERT_TRUE(laid) << laid.error();

  EXPECT_EQ(folder_files(), many);
  Journal recorded = journal();
  for (const auto& [path, text] : many) {
    if (!path.starts_with("new/")) continue;
    SCOPED_TRACE(path);
    EXPECT_EQ(permissions(path), path == "new/1/5.txt" ? 0755u : 0644u);
    const auto status = platform::status_no_follow(folder() / path).value();
    EXPECT_LE(status.modified_ns, before - kLaidFileAgeNs + 1'000'000'000);
    ASSERT_TRUE(recorded.files().contains(path));
    // The stamp must be that of the finished file: one taken before its time was set back would
    // differ from the status read here.
    EXPECT_FALSE(Journal::differs(recorded.files().at(path), status));
  }
  EXPECT_TRUE(handle().changes(recorded, b)->empty());
  EXPECT_TRUE(temp_files().empty());
}

// A file the person makes at a new path while the lay runs is never
// replaced, even though the lay found the path empty: the lay stops with
// the unsaved words and puts back what it had laid.
TEST_F(Lay, AFileMadeAtANewPathDuringTheLayIsNeverReplaced) {
  const cas::Hash32 a = hosted_.lay({{"a.txt", "alpha\n"}});
  Files b_files = {{"a.txt", "alpha\n"}};
  for (int i = 0; i < 30; ++i) b_files["new/" + std::to_string(i) + ".txt"] = "theirs\n";
  const cas::Hash32 b = version_of(b_files);
  auto laid = lay_watched_to(b, [&](LayStep step) {
    // At this step the lay has already looked at the paths but not yet placed the new files, so
    // only the placing itself can notice the person's file.
    if (step == LayStep::RecordWritten) write("new/17.txt", "mine, made just now\n");
  });
  ASSERT_FALSE(laid);
  EXPECT_EQ(laid.error().message(),
            "Teammates have shipped changes to new/17.txt, and you have changed it here too.");
  // Of the thirty new files only new/17.txt remains, with the person's text: the roll back removes
  // what the lay placed and leaves theirs alone.
  EXPECT_EQ(folder_files(), (Files{{"a.txt", "alpha\n"}, {"new/17.txt", "mine, made just now\n"}}));
  EXPECT_FALSE(has_record());
  EXPECT_EQ(journal().base(), a);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(Lay, KeysNoGameFileCanHaveAreNeverLaid) {
  hosted_.lay({{"a.txt", "alpha\n"}});
  const cas::Hash32 b = version_of({{"a.txt", "alpha\n"}, {"ok.txt", "ok\n"}});
  // The bad keys borrow the spec of ok.txt, whose content is in the store, so a missing content
  // cannot be the reason they are not laid.
  const cas::FileSpec hook = content::file_at(handle(), b, "ok.txt").value().value();
  const cas::Hash32 hostile =
      content::write_entries(
          handle(), b,
          {{".git/hooks/pre-commit", hook}, {"x/../../escape.txt", hook}, {".tarnel/head", hook}},
          {})
          .value();
  // The lay succeeds: such keys are passed by, and the version's other files are still laid.
  ASSERT_TRUE(lay(hostile));
  EXPECT_EQ(folder_files(), (Files{{"a.txt", "alpha\n"}, {"ok.txt", "ok\n"}}));
  EXPECT_FALSE(fs::exists(folder() / ".git"));
  // From the game folder, x/../../escape.txt leads one level up, into the scratch folder, so that
  // is where a stray file would be.
  EXPECT_FALSE(fs::exists(hosted_.scratch() / "escape.txt"));
}

TEST_F(Lay, RemovingTheLastFileRemovesEmptyParentsButNeverTheFolder) {
  hosted_.lay({{"a/b/c/only.txt", "only\n"}, {"a/kept.txt", "kept\n"}});
  // Removing only.txt empties c, then b, and the clearing stops at `a`, which still holds
  // kept.txt. The lay of the empty tree below takes that file and `a` too, but not the game
  // folder.
  ASSERT_TRUE(lay(version_of({{"a/kept.txt", "kept\n"}})));
  EXPECT_FALSE(fs::exists(folder() / "a/b"));
  EXPECT_TRUE(fs::exists(folder() / "a/kept.txt"));
  ASSERT_TRUE(lay(hosted_.empty_tree()));
  EXPECT_FALSE(fs::exists(folder() / "a"));
  EXPECT_TRUE(fs::is_directory(folder() / ".tarnel"));
}

// The clash records say what the folder shows for a path in clash: a text
// merged with marker lines, or one side's file; either is listed in `laid`
// so that a roll back recognises it.
TEST_F(Lay, AClashEntryGetsItsFolderCopyRecordedInLaid) {
  const cas::Hash32 a = hosted_.lay({{"notes.txt", "one\ntwo\nthree\n"}, {"art.png", "base"}});
  const std::vector<Clash> clashes =
      art_and_notes_clashes("one\ntwo\nthree\n", "one\nmine\nthree\n", "one\ntheirs\nthree\n");
  // No entry changes here: the target is the first version with the clash records added, so
  // whatever the lay writes comes from the clashes.
  const cas::Hash32 target = content::write_entries(handle(), a, {}, clashes).value();

  ASSERT_TRUE(lay(target, clashes));
  const std::string notes = *read("notes.txt");
  EXPECT_NE(notes.find("mine\n"), std::string::npos) << notes;
  EXPECT_NE(notes.find("theirs\n"), std::string::npos) << notes;
  EXPECT_NE(notes.find("yours"), std::string::npos) << notes;
  // The picture is not merged as text: the folder shows the person's side of it, whole.
  EXPECT_EQ(*read("art.png"), "mine");

  const std::optional<Moving> record = read_state_file(handle());
  ASSERT_TRUE(record);
  ASSERT_EQ(record->laid.size(), 2u);
  EXPECT_EQ(record->laid.at("art.png"), std::vector<cas::FileSpec>{*clashes[0].mine});
  // The merged text with its marker lines is neither side's file, so its spec is worked out from
  // the file in the folder and compared with the one recorded.
  EXPECT_EQ(std::optional(record->laid.at("notes.txt").at(0)),
            handle().spec_of_file("notes.txt").value());
  EXPECT_EQ(journal().files().at("notes.txt").spec, record->laid.at("notes.txt").at(0));
}

TEST_F(Lay, ALayOverARecordLeftBehindExtendsIt) {
  const cas::Hash32 a = hosted_.lay({{"a.txt", "alpha\n"}});
  const cas::Hash32 b = version_of({{"a.txt", "bravo\n"}});
  const cas::Hash32 c = version_of({{"a.txt", "charlie\n"}});
  // The record is deliberately not cleared after this lay, as when the folder's state was never
  // saved.
  ASSERT_TRUE(lay(b));
  const auto first_copy = platform::read_file(journal_before_path(handle())).value();
  ASSERT_TRUE(lay(c));
  const std::optional<Moving> record = read_state_file(handle());
  ASSERT_TRUE(record);
  // The start stays the first version and the targets add up, b and then c. The journal's copy is
  // also still the one made before the first lay, so going back leads to where the folder stood
  // before either.
  EXPECT_EQ(record->from, a);
  EXPECT_EQ(record->to, (std::vector<cas::Hash32>{b, c}));
  EXPECT_EQ(platform::read_file(journal_before_path(handle())).value(), first_copy);
}

// A lay writes each file from the chunks it read of its map to learn what
// to fetch, and does not read the map again: the files come out whole even
// once their maps are gone from the store.
TEST_F(Lay, FilesAreWrittenFromTheMapsReadToFetchTheirChunks) {
  hosted_.lay({{"a.txt", "alpha\n"}});
  Files big;
  for (int i = 0; i < 6; ++i) {
    const platform::Bytes bytes = sample_bytes(SampleKind::Random, 600000, 1 + i);
    big["big/" + std::to_string(i) + ".bin"] = std::string(bytes.begin(), bytes.end());
  }
  const cas::Hash32 version = version_of(big);
  std::vector<PathSpec> files;
  std::vector<cas::FileSpec> specs;
  for (const auto& [path, text] : big) {
    files.emplace_back(path, content::file_at(handle(), version, path).value().value());
    specs.push_back(files.back().second);
    // Only a mapped file has a map to take away below; one held as a single chunk would not test
    // this.
    ASSERT_TRUE(specs.back().mapped) << path;
  }
  // Has to come before the maps are removed, as it reads them from the store. The six files have
  // different seeds, so there are six maps.
  const MapChunks read_maps = handle().bring_maps_read(specs, FetchProgress()).value();
  EXPECT_EQ(read_maps.size(), big.size());
  // For a mapped file, `spec.id` names its map, so this removes the maps and leaves the chunks
  // they list in the store.
  for (const cas::FileSpec& spec : specs) fs::remove(handle().store().blocks().path_of(spec.id));

  Journal without = journal();
  EXPECT_FALSE(put_files_watched(handle(), without, files, LayWatch()))
      << "without the chunks read before, the maps are read again";
  EXPECT_EQ(folder_files(), (Files{{"a.txt", "alpha\n"}}));
  Journal with = journal();
  ASSERT_TRUE(put_files_watched(handle(), with, files, LayWatch(), read_maps));
  // Compared inside `EXPECT_TRUE` so that a failure prints the path and not 600,000 bytes of each
  // side.
  for (const auto& [path, text] : big) EXPECT_TRUE(read(path) == text) << path;
}

TEST_F(Lay, FillingInWritesOnlyWhatTheFolderLacks) {
  const cas::Hash32 a = hosted_.lay({{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}});
  const cas::FileSpec a_spec = content::file_at(handle(), a, "a.txt").value().value();
  const cas::FileSpec b_spec = content::file_at(handle(), a, "b.txt").value().value();
  fs::remove(folder() / "b.txt");
  write("a.txt", "my edit\n");
  Journal filling = journal();
  filling.forget("b.txt");  // as joining leaves a file not yet laid
  // Both files are asked for, so it is `fill_in` that must leave a.txt alone, because the folder
  // already has a file there.
  const std::vector<PathSpec> files = {{"a.txt", a_spec}, {"b.txt", b_spec}};
  ASSERT_TRUE(handle().fill_in(filling, files, FetchProgress()));
  EXPECT_EQ(*read("a.txt"), "my edit\n");
  EXPECT_EQ(*read("b.txt"), "bravo\n");
  EXPECT_EQ(filling.files().at("b.txt").spec, b_spec);
}

TEST_F(Lay, OnePathIsPutOrRemovedAndLaidFilesAreRecorded) {
  const cas::Hash32 a = hosted_.lay({{"a.txt", "alpha\n"}, {"dir/b.txt", "bravo\n"}});
  const cas::FileSpec a_spec = content::file_at(handle(), a, "a.txt").value().value();
  Journal changing = journal();
  ASSERT_TRUE(put_one_path(handle(), changing, "dir/b.txt", std::nullopt));
  EXPECT_FALSE(fs::exists(folder() / "dir"));
  EXPECT_FALSE(changing.files().contains("dir/b.txt"));
  ASSERT_TRUE(put_one_path(handle(), changing, "copy/a.txt", a_spec));
  EXPECT_EQ(*read("copy/a.txt"), "alpha\n");
  // A path leading out of the folder is an error when asked for by itself, whereas a lay passes
  // such a key by and goes on.
  EXPECT_FALSE(put_one_path(handle(), changing, "../escape.txt", a_spec));
  EXPECT_FALSE(fs::exists(hosted_.scratch() / "escape.txt"));

  // A made-up stamp for a file that is not in the folder: it can reach the journal only by being
  // taken as given.
  const workspace::journal::Stamp stamp{7, 1'000'000'000, 6};
  // An empty value drops the path from the journal, even though a.txt itself is still in the
  // folder.
  ASSERT_TRUE(record_laid(changing, {{"a.txt", std::nullopt}, {"z.txt", LaidFile{a_spec, stamp}}}));
  EXPECT_FALSE(changing.files().contains("a.txt"));
  EXPECT_EQ(changing.files().at("z.txt").stamp, stamp);
}

}  // namespace
}  // namespace tarnel::ossel
