/*
 * Checks how a game folder's files are compared with a version by way of the folder's journal,
 * which keeps a spec and a stamp for a recorded file and the base version the folder stands on.
 * The usual course is to lay a version, edit the folder, load the journal, then ask for the
 * changes or for the unsaved ones among given paths. A matching stamp settles a file unread;
 * otherwise its bytes are hashed. The caller holds the journal object, so a test can move its base
 * or forget a path and ask again.
 */
#include "ossel/folder_changes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ossel/folder_paths.h"
#include "ossel/hosted_folder.h"
#include "platform/file_io.h"
#include "tree/merge3.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;
using testing::HostedFolder;
using tree::conflict::EntryValue;
using Paths = std::vector<std::string>;

// Rewrites a file's bytes in place (same inode, same size) and puts its
// modification time back: a change the journal's stamp cannot see.
void edit_behind_the_stamp(const fs::path& file, std::string_view text) {
  // The status is taken before the write, which itself moves the modification time. The sizes must
  // match because the stream opens without truncating: shorter text would leave the old tail,
  // longer text would grow the file. A failed ASSERT ends only this helper, and the calling test
  // runs on.
  const auto before = platform::status_no_follow(file).value();
  ASSERT_EQ(text.size(), before.size);
  // The temporary stream closes at the end of this statement, so the bytes are out before the time
  // is put back. A named stream could flush later and move the time again.
  std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).write(text.data(), text.size());
  ASSERT_FALSE(platform::set_modified_ns(file, before.modified_ns));
  ASSERT_EQ(platform::status_no_follow(file)->inode, before.inode);
}

// gtest builds a new fixture for each test, so edits and journals do not carry over from one test
// to the next.
class FolderChanges : public ::testing::Test {
 protected:
  Ossel& handle() { return folder_.handle(); }
  HostedFolder folder_;
};

// Hashing a file the journal vouches for would find these new bytes; not
// finding them shows it was never read, and changing the stamp shows it
// would have been.
TEST_F(FolderChanges, FilesTheJournalVouchesForAreNeverRead) {
  const cas::Hash32 root = folder_.lay({{"a.txt", "alpha"}, {"dir/b.txt", "bravo"}});
  edit_behind_the_stamp(folder_.folder() / "dir/b.txt", "BRAVO");
  auto journal = folder_.journal();
  EXPECT_EQ(folder_.changes(journal, root), std::vector<Change>{});
  EXPECT_EQ(handle().unsaved_among(journal, Paths{"a.txt", "dir/b.txt"}), Paths{});

  // The bytes are BRAVO already and only the time moves. That breaks the match with the stamp, so
  // both calls now report the file, while a.txt keeps its stamp and stays out.
  ASSERT_FALSE(platform::set_modified_ns(folder_.folder() / "dir/b.txt", 1'000'000'000));
  EXPECT_EQ(HostedFolder::paths_of(folder_.changes(journal, root)), Paths{"dir/b.txt"});
  EXPECT_EQ(handle().unsaved_among(journal, Paths{"a.txt", "dir/b.txt"}), Paths{"dir/b.txt"});
}

TEST_F(FolderChanges, EditsRemovalsAndNewFilesAreChangesAndSameBytesAreRecordedAgain) {
  const cas::Hash32 root =
      folder_.lay({{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"same.txt", "same"}});
  folder_.write("a.txt", "alpha two");
  folder_.remove("b.txt");
  folder_.write("new/c.txt", "charlie");
  folder_.remove("same.txt");
  folder_.write("same.txt", "same");  // a new inode, the same bytes
  auto journal = folder_.journal();
  const std::vector<Change> changes = folder_.changes(journal, root);
  // Stops the test on a wrong list, since the checks below index changes[0] to changes[2].
  ASSERT_EQ(HostedFolder::paths_of(changes), (Paths{"a.txt", "b.txt", "new/c.txt"}));
  const auto entry = [&](const std::string& path) {
    return content::entry_at(handle(), root, path).value();
  };
  // In a Change, file is what the folder holds now and entry is what the version holds. An edit
  // has both, a removal (b.txt) has no file, and a new file (new/c.txt) has no entry.
  EXPECT_EQ(changes[0].file, handle().spec_of_file("a.txt").value());
  EXPECT_EQ(changes[0].entry, entry("a.txt"));
  EXPECT_EQ(changes[1].file, std::nullopt);
  EXPECT_EQ(changes[1].entry, entry("b.txt"));
  EXPECT_EQ(changes[2].entry, std::nullopt);

  // The same file was hashed, found equal and saved with its new stamp.
  const auto saved = workspace::journal::Journal::load(folder_.folder()).value();
  // This journal is loaded from disk, not taken from the object above, so a stamp refreshed only
  // in memory would fail here.
  EXPECT_EQ(saved.files().at("same.txt").stamp.inode,
            platform::status_no_follow(folder_.folder() / "same.txt")->inode);
}

TEST_F(FolderChanges, AVersionFileNeverPutInTheFolderIsARemovalOnlyAgainstAnotherBase) {
  const cas::Hash32 laid = folder_.lay({{"a.txt", "alpha"}});
  // wider is the laid version plus x.txt: were a.txt missing from it or different in it, a.txt
  // would show up among the changes below.
  const cas::Hash32 wider = folder_.version({{"x.txt", "x-ray"}}, laid);
  auto journal = folder_.journal();
  const std::vector<Change> changes = folder_.changes(journal, wider);
  ASSERT_EQ(HostedFolder::paths_of(changes), Paths{"x.txt"});
  EXPECT_EQ(changes[0].file, std::nullopt);

  // Now the base is the very version asked about, and the journal has no record of x.txt. Its
  // absence then means it was never put here, not that someone removed it.
  journal.set_base(wider);
  EXPECT_EQ(folder_.changes(journal, wider), std::vector<Change>{});
}

TEST_F(FolderChanges, UnrecordedFoldersAndLinksAreNoChangesButALinkAtARecordedPathIsARemoval) {
  const cas::Hash32 root = folder_.lay({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  fs::create_directory(folder_.folder() / "empty");
  fs::create_symlink("a.txt", folder_.folder() / "link");
  // create_symlink fails where something already exists, so the laid file goes first. The link
  // leads to a readable a.txt, yet b.txt still counts as removed because links are not followed.
  folder_.remove("b.txt");
  fs::create_symlink("a.txt", folder_.folder() / "b.txt");
  auto journal = folder_.journal();
  const std::vector<Change> changes = folder_.changes(journal, root);
  ASSERT_EQ(HostedFolder::paths_of(changes), Paths{"b.txt"});
  EXPECT_EQ(changes[0].file, std::nullopt);
}

TEST_F(FolderChanges, AFileUnderAFolderReplacedByALinkCountsAsGone) {
  const cas::Hash32 root = folder_.lay({{"dir/b.txt", "bravo"}});
  // After the rename and the link, dir/b.txt still opens, but only through the link. The bytes
  // count at elsewhere/b.txt as a new file, and the recorded path counts as gone.
  fs::rename(folder_.folder() / "dir", folder_.folder() / "elsewhere");
  fs::create_directory_symlink("elsewhere", folder_.folder() / "dir");
  auto journal = folder_.journal();
  EXPECT_EQ(HostedFolder::paths_of(folder_.changes(journal, root)),
            (Paths{"dir/b.txt", "elsewhere/b.txt"}));
  EXPECT_EQ(handle().unsaved_among(journal, Paths{"dir/b.txt"}), Paths{"dir/b.txt"});
  EXPECT_FALSE(under_real_folders(folder_.folder(), "dir/b.txt"));
  EXPECT_TRUE(under_real_folders(folder_.folder(), "elsewhere/b.txt"));
  // No top.txt exists here: the check is about the folders above a path, and a path at the top has
  // none that could be a link.
  EXPECT_TRUE(under_real_folders(folder_.folder(), "top.txt"));
}

// A clash entry leaves one version in the folder; the journal says which.
TEST_F(FolderChanges, AClashPathIsChangedOnlyWhenItsFileIsNotTheOneLaidForIt) {
  const cas::Hash32 base = folder_.lay({{"c.txt", "mine"}});
  auto journal = folder_.journal();
  const cas::FileSpec mine = journal.files().at("c.txt").spec;
  const cas::FileSpec theirs =
      *content::file_at(handle(), folder_.version({{"c.txt", "theirs"}}), "c.txt").value();
  // With no common ancestor (nullopt) and two different files, neither side can win, so the merge
  // yields a clash.
  const EntryValue clash =
      *tree::conflict::merge_values(std::nullopt, EntryValue::file(mine), EntryValue::file(theirs))
           .value();
  Blocks blocks(handle());
  // Tree keys are the bytes of the path. This edit replaces the entry at c.txt alone, while the
  // file on disk is still mine.
  std::vector<tree::Change> edits = {{platform::Bytes{'c', '.', 't', 'x', 't'}, clash.encode()}};
  const cas::Hash32 clashed = tree::ProllyTree(blocks, tree::kTreeLayout).mutate(base, edits).value();
  journal.set_base(clashed);
  EXPECT_EQ(folder_.changes(journal, clashed), std::vector<Change>{});

  folder_.write("c.txt", "mine, edited");
  const std::vector<Change> changes = folder_.changes(journal, clashed);
  ASSERT_EQ(HostedFolder::paths_of(changes), Paths{"c.txt"});
  EXPECT_EQ(changes[0].entry, clash);

  // Not laid here: gone is nothing to say, present is a change.
  journal.forget("c.txt");
  // The journal now has no record of c.txt, and its base differs from the version asked about. For
  // a plain file that makes a missing path a removal, as with x.txt in the test above; for a clash
  // entry it does not.
  journal.set_base(base);
  EXPECT_EQ(HostedFolder::paths_of(folder_.changes(journal, clashed)), Paths{"c.txt"});
  folder_.remove("c.txt");
  EXPECT_EQ(folder_.changes(journal, clashed), std::vector<Change>{});
}

TEST_F(FolderChanges, AllFilesAreTheVersionsWithTheFoldersChanges) {
  const cas::Hash32 root = folder_.lay({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  folder_.remove("a.txt");
  folder_.write("n/new.txt", "new");
  auto journal = folder_.journal();
  // The version's a.txt and b.txt, less the removed one, plus the new file, in path order.
  EXPECT_EQ(handle().all_files(journal, root).value(), (Paths{"b.txt", "n/new.txt"}));
}

TEST_F(FolderChanges, UnsavedAmongPaths) {
  folder_.lay({{"kept.txt", "kept"}, {"edited.txt", "edited"}, {"touched.txt", "same"},
               {"gone.txt", "gone"}});
  folder_.write("edited.txt", "edited again");
  // A new time on the same bytes breaks the stamp match, so the stamp alone cannot clear this
  // file; its bytes have to be compared.
  ASSERT_FALSE(platform::set_modified_ns(folder_.folder() / "touched.txt", 2'000'000'000));
  folder_.remove("gone.txt");
  folder_.write("unrecorded.txt", "new");
  folder_.write("full/one.txt", "one");
  fs::create_directory(folder_.folder() / "empty");
  auto journal = folder_.journal();
  // The answer keeps the order of the question, so unrecorded.txt comes first in both. A folder is
  // named as it was asked for when it holds an unrecorded file (full) but not when it is empty,
  // and a path neither recorded nor present is left out.
  const Paths asked = {"unrecorded.txt", "kept.txt", "edited.txt", "touched.txt", "gone.txt",
                       "empty",          "full",     "missing.txt", "README.TXT"};
  EXPECT_EQ(handle().unsaved_among(journal, asked),
            (Paths{"unrecorded.txt", "edited.txt", "gone.txt", "full"}));
}

// Paths under a missing folder are passed by together, but only those the
// journal does not know and only under that very folder.
TEST_F(FolderChanges, UnsavedAmongPathsUnderMissingFolders) {
  folder_.lay({{"gone/recorded.txt", "recorded"}, {"kept.txt", "kept"}});
  fs::remove_all(folder_.folder() / "gone");
  // gone-too and gonez.txt begin with the same letters as the missing folder gone. Passing paths
  // by on that bare prefix, without the slash, would lose them.
  folder_.write("gone-too/x.txt", "x");
  folder_.write("gonez.txt", "z");
  folder_.write("full/there.txt", "there");
  auto journal = folder_.journal();
  // The order matters. full/missing.txt comes just before full/there.txt, whose folder does exist,
  // and gone/new.txt comes just before gone/recorded.txt, which the journal knows and which must
  // still be reported.
  const Paths asked = {"deep/a/b/c.txt", "deep/a/d.txt", "deep/e.txt",      "full/missing.txt",
                       "full/there.txt", "gone/new.txt", "gone/recorded.txt", "gone-too/x.txt",
                       "gonez.txt",      "kept.txt"};
  EXPECT_EQ(handle().unsaved_among(journal, asked),
            (Paths{"full/there.txt", "gone/recorded.txt", "gone-too/x.txt", "gonez.txt"}));
}

TEST_F(FolderChanges, UnsavedAmongNeverLooksOutsideTheGame) {
  folder_.lay({{"kept.txt", "kept"}});
  const fs::path beside = folder_.folder().parent_path() / "beside";
  fs::create_directories(beside);
  std::ofstream(beside / "file.txt") << "not the game's";
  auto journal = folder_.journal();
  // beside/file.txt exists, and an existing unrecorded file would normally be reported, so the
  // empty answer shows that the outside paths were turned away. Joining an absolute path with
  // operator/ drops the folder on the left, so that spelling would land outside too.
  const Paths asked = {"..", "../beside", "../beside/file.txt", (beside / "file.txt").string(),
                       "", "./kept.txt", ".git"};
  fs::create_directories(folder_.folder() / ".git");
  std::ofstream(folder_.folder() / ".git" / "config") << "[core]";
  EXPECT_EQ(handle().unsaved_among(journal, asked), Paths{});
}

TEST_F(FolderChanges, ExistsAsSpelledComparesNamesByteForByte) {
  folder_.write("Art/Readme.txt", "r");
  EXPECT_TRUE(exists_as_spelled(folder_.folder(), "Art/Readme.txt"));
  EXPECT_TRUE(exists_as_spelled(folder_.folder(), "Art"));
  // On a file system that ignores case, a plain existence check would accept this and the next
  // path. One misspells the folder and the other the file, so both levels are covered.
  EXPECT_FALSE(exists_as_spelled(folder_.folder(), "art/Readme.txt"));
  EXPECT_FALSE(exists_as_spelled(folder_.folder(), "Art/README.txt"));
  // A file in the middle of a path gives a plain false, not an error.
  EXPECT_FALSE(exists_as_spelled(folder_.folder(), "Art/Readme.txt/deeper"));
}

// A journal missing, cut short or garbled leaves the folder's files
// impossible to tell from the game's: each gets the one way out, and a
// broken one keeps the reader's words for what is wrong.
TEST_F(FolderChanges, AMissingOrBrokenJournalSaysTheFolderIsDamagedWithTheWayOut) {
  folder_.lay({{"a.txt", "alpha"}, {"dir/b.txt", "beta"}});
  const fs::path path = workspace::journal::journal_path(folder_.folder());
  // Read once before the loop, because the cases remove or overwrite the journal. Both cuts are
  // made from this whole copy, so no case depends on the one before it.
  const std::string whole = platform::read_file(path).value();
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: removed
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"cut short in its header", whole.substr(0, 6)},
      {"not a journal", std::string("not a journal")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) {
      folder_.write(".tarnel/journal", *c.bytes);
    } else {
      fs::remove(path);
    }
    auto loaded = handle().journal();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "What Tarnel knows of this folder is damaged.");
    EXPECT_EQ(loaded.error().hints(),
              std::vector<std::string>{
                  "Join the game again in another folder. What was saved is on the server."});
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Broken);
    if (c.bytes) {
      // Only the opening words are fixed, as the three broken cases need not fail in the same way.
      EXPECT_TRUE(loaded.error().details().starts_with("Damaged data: "))
          << loaded.error().details();
    } else {
      EXPECT_EQ(loaded.error().details(), "");
    }
  }
}

// Ignored files are left out of the scan, except the ones the journal
// already records.
TEST_F(FolderChanges, TheJournalScansPastIgnoredFilesItDoesNotRecord) {
  // kept.log matches *.log but was laid and is therefore recorded, so its edit is a change.
  // fresh.log and build/out.bin match the same rules without a record and stay out.
  const cas::Hash32 root =
      folder_.lay({{".gitignore", "*.log\nbuild/\n"}, {"kept.log", "old"}, {"a.txt", "alpha"}});
  folder_.write("kept.log", "new lines");
  folder_.write("fresh.log", "noise");
  folder_.write("build/out.bin", "noise");
  folder_.write("a.txt", "alpha two");
  auto journal = folder_.journal();
  EXPECT_EQ(HostedFolder::paths_of(folder_.changes(journal, root)), (Paths{"a.txt", "kept.log"}));
}

}  // namespace
}  // namespace tarnel::ossel
