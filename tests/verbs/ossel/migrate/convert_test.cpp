/*
 * These tests take real git repositories through the three steps of a move: commits reads the
 * history, read_git_blobs stores the file contents, and convert builds the new commits from both.
 * Moved runs the steps in that order and keeps each result, since convert needs the history and
 * the blob table together. The tests then compare the stored trees with what git itself lists, and
 * the commit fields with the shape of the fixture's history. Where a step has to fail, the test
 * calls the steps by hand, so that it can pass in a tip, a blob or a store that does not fit.
 */
#include "verbs/ossel/migrate/convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ossel/content.h"
#include "ossel/hosted_folder.h"
#include "support/git_sandbox.h"
#include "text/text.h"
#include "verbs/ossel/migrate/blobs.h"
#include "verbs/ossel/migrate/history.h"
#include "verbs/ossel/migrate/moving_repo.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;
using tarnel::testing::shell_quote;
using testing::MovingRepo;

// A game folder's history read, stored and converted, on this computer alone.
class Moved {
 public:
  // The handle is kept by reference, so the folder that owns it must outlive this object.
  Moved(const std::filesystem::path& repo, tarnel::ossel::Ossel& handle)
      : git_(repo, false), handle_(handle) {}

  // The ASSERT macros return from move alone, not from the test that called it. A caller therefore
  // checks HasFailure() before it reads conversion, which stays empty if a step failed.
  void move(const std::string& main_tip, const std::vector<Branch>& branches) {
    std::vector<std::string> tips = {main_tip};
    // The branch tips are read along with main's, because convert looks up each commit it needs in
    // this one history.
    for (const Branch& branch : branches) tips.push_back(branch.tip);
    auto read = commits(git_, tips);
    ASSERT_TRUE(read) << read.error();
    history = std::move(*read);
    auto stored = read_git_blobs(git_, handle_, blobs_to_read(history));
    ASSERT_TRUE(stored) << stored.error();
    blobs = std::move(*stored);
    auto converted = convert(git_, handle_, history, blobs, main_tip, branches);
    ASSERT_TRUE(converted) << converted.error();
    conversion = std::move(*converted);
  }

  // Both lookups take a git id and give the new commit or its new id. An id that was not converted
  // makes at() throw, which ends the test as failed.
  const Commit& commit_of(const std::string& git_id) const {
    return conversion.commits.at(git_id).second;
  }
  const cas::Hash32& id_of(const std::string& git_id) const {
    return conversion.commits.at(git_id).first;
  }

  git::Git git_;
  tarnel::ossel::Ossel& handle_;
  std::vector<Old> history;
  BlobTable blobs;
  Conversion conversion;
};

class Converting : public ::testing::Test {
 protected:
  Moved moved(const std::filesystem::path& repo) { return Moved(repo, hosted_.handle()); }

  MovingRepo repo_;
  tarnel::ossel::testing::HostedFolder hosted_;  // after the repository: its home wins
};

// What a version of the game holds: the bytes and mode of each file.
using Files = std::map<std::string, std::pair<std::string, std::uint16_t>>;

// Reads a stored tree back into path, bytes and mode, so that it can be compared with
// files_of_commit by plain equality. A failed read is reported and its file left out, so the
// comparison after it fails too.
Files files_of_tree(tarnel::ossel::Ossel& handle, const cas::Hash32& root) {
  Files files;
  auto entries = tarnel::ossel::content::files_under(handle, root);
  EXPECT_TRUE(entries) << entries.error();
  // On error value_or gives an empty list, and the loop is passed over instead of reading a result
  // that is not there.
  for (const auto& [path, entry] : entries.value_or(decltype(entries)::value_type{})) {
    EXPECT_TRUE(entry.is_file()) << path;
    // EXPECT_TRUE does not stop the loop, so this guard keeps as_file from being asked of an entry
    // that is not a file.
    if (!entry.is_file()) continue;
    auto bytes = tarnel::ossel::content::read_whole(handle, entry.as_file());
    EXPECT_TRUE(bytes) << bytes.error();
    if (!bytes) continue;
    files[path] = {std::string(bytes->begin(), bytes->end()), entry.as_file().mode};
  }
  return files;
}

// The regular files of a git commit that can be files of a game, with a Git
// LFS pointer whose object the repository holds read as that object.
Files files_of_commit(MovingRepo& repo, const std::string& commit) {
  Files files;
  // With -z git ends each entry in a NUL and leaves paths unquoted. The name that is not UTF-8
  // would otherwise come back as an escaped string.
  const std::string listing = repo.sh("git ls-tree -r -z " + commit);
  std::size_t at = 0;
  while (at < listing.size()) {
    const std::size_t end = listing.find('\0', at);
    const std::string entry = listing.substr(at, end - at);
    at = end + 1;
    // An entry reads "100644 blob <id>", a tab, then the path. The first tab is the divider, so a
    // tab inside a path would stay part of it.
    const std::size_t tab = entry.find('\t');
    const std::string mode = entry.substr(0, 6);
    const std::string path = entry.substr(tab + 1);
    // Links (120000) and submodules (160000) fall out by mode, and is_game_path drops paths such
    // as .tarnel/x.
    if ((mode != "100644" && mode != "100755") || !workspace::is_game_path(path)) continue;
    std::string content = repo.sh("git cat-file blob " + commit + ":" + shell_quote(path));
    // In the fixture this is the one pointer whose object is present. gone.psd keeps its pointer
    // text, as the conversion is expected to leave it.
    if (path == "present.psd") content = std::string(testing::kLargeContent);
    files[path] = {content, mode == "100755" ? cas::kModeExecutable : cas::kModePlain};
  }
  return files;
}

// Checks the tree of each commit in the history, not just the tips, so a file lost or kept too
// long halfway through is noticed.
TEST_F(Converting, EveryVersionHoldsWhatGitHasLessWhatCannotBeAFile) {
  Moved m = moved(repo_.repo());
  m.move(repo_.sha("main"), {{"feature/x", repo_.sha("feature/x")}, {"art", repo_.sha("art")}});
  ASSERT_FALSE(HasFailure());

  for (const Old& old : m.history) {
    EXPECT_EQ(files_of_tree(hosted_.handle(), m.commit_of(old.id).tree_root),
              files_of_commit(repo_, old.id))
        << old.message;
  }
  EXPECT_EQ(
      m.conversion.skipped,
      (std::set<std::string>{".tarnel/x", std::string(testing::kNotUtf8Name), "link", "sub"}));
  // The one missing object is the one gone.psd points to.
  EXPECT_EQ(m.blobs.missing, 1u);
  const Files last = files_of_tree(hosted_.handle(), m.commit_of(repo_.sha("main")).tree_root);
  EXPECT_EQ(last.size(), 6u);  // a.txt, big.txt, gone.psd, odd.txt, present.psd, run.sh
  EXPECT_EQ(last.at("gone.psd").first, tarnel::testing::lfs_pointer_of("content nobody has\n"));
}

// A Git LFS object of the right size whose bytes are not the ones its
// pointer names is damaged: the pointer is moved in its place.
TEST_F(Converting, ADamagedGitLfsObjectLeavesItsPointer) {
  const std::string pointer = repo_.sh("git cat-file blob main:present.psd");
  // "sha256:" is 7 characters long, and the object's name is the 64 hex digits after it.
  const std::string oid = pointer.substr(pointer.find("sha256:") + 7, 64);
  std::string damaged(testing::kLargeContent);
  // Flipping the lowest bit turns the first letter from 't' into 'u'. The length stays the same,
  // so only a check of the hash can tell the two apart.
  damaged[0] ^= 1;
  repo_.sandbox().write(repo_.repo(),
                        ".git/lfs/objects/" + oid.substr(0, 2) + "/" + oid.substr(2, 2) + "/" + oid,
                        damaged);

  Moved m = moved(repo_.repo());
  m.move(repo_.sha("main"), {});
  ASSERT_FALSE(HasFailure());
  // gone.psd has no object and present.psd has one that does not match, and both count as missing.
  EXPECT_EQ(m.blobs.missing, 2u);
  const Files last = files_of_tree(hosted_.handle(), m.commit_of(repo_.sha("main")).tree_root);
  EXPECT_EQ(last.at("present.psd").first, pointer);
}

TEST_F(Converting, KindsNumbersAndBasesFollowTheShapeOfTheHistory) {
  // The description is expected as the title of the work's closing commit only. The branch's older
  // commits get a title made from its name.
  repo_.sh("git config branch.feature/x.description 'Feature X'");
  Moved m = moved(repo_.repo());
  m.move(repo_.sha("main"), {{"feature/x", repo_.sha("feature/x")}, {"art", repo_.sha("art")}});
  ASSERT_FALSE(HasFailure());

  // In order: the first commit, the submodule, the odd message, the undo, and the large files.
  const std::vector<CommitKind> main_kinds = {CommitKind::Begin, CommitKind::Ship, CommitKind::Ship,
                                              CommitKind::Undo, CommitKind::Ship};
  std::vector<std::string> line;
  // Oldest first along first parents, so the index in line is also the number the commit must
  // have.
  const std::string listed = repo_.sh("git rev-list --first-parent --reverse main");
  for (std::string_view id : text::split(listed, '\n')) {
    // The listing ends in a newline, which can leave an empty last piece that is no id.
    if (!id.empty()) line.emplace_back(id);
  }
  ASSERT_EQ(line.size(), main_kinds.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const Commit& commit = m.commit_of(line[i]);
    EXPECT_EQ(commit.kind, main_kinds[i]) << i;
    EXPECT_EQ(commit.number, i);
    EXPECT_EQ(commit.base, std::nullopt);
    EXPECT_EQ(commit.parents.empty(), i == 0);
    if (i > 0) {
      EXPECT_EQ(commit.parents.front(), m.id_of(line[i - 1]));
    }
  }
  // ships counts main's whole line, numbers 0 to 4, although only three of the five have the kind
  // Ship.
  EXPECT_EQ(m.conversion.ships, 5u);
  // The Tarnel-Undo trailer names a git id. The converted commit must name the new id of that same
  // commit.
  EXPECT_EQ(m.commit_of(line[3]).undoes, m.id_of(line[2]));

  const Commit& odd = m.commit_of(line[2]);
  // The author in git holds the byte 0x1F between "Ada" and "Maker", and the converted name goes
  // without it.
  EXPECT_EQ(odd.author, "AdaMaker");
  // The record keeps the message whole; what reads it shows it plain.
  EXPECT_EQ(odd.message, testing::kOddMessage);

  // The branch forked from main's version 1; bringing main in moves its base.
  const Commit& one = m.commit_of(repo_.sha("feature/x~2"));
  // "~" follows first parents, so from the merge it stays on the branch: ~1 is "Feature two" and
  // ~2 is "Feature one".
  const Commit& two = m.commit_of(repo_.sha("feature/x~1"));
  const Commit& merge = m.commit_of(repo_.sha("feature/x"));
  EXPECT_EQ(one.kind, CommitKind::Save);
  EXPECT_EQ(one.base, m.id_of(line[1]));
  EXPECT_EQ(two.base, m.id_of(line[1]));
  // The work and agent match the Tarnel-Branch and Tarnel-Agent trailers of this commit's message.
  EXPECT_EQ(two.work, "feature/x");
  EXPECT_EQ(two.agent, "helper");
  EXPECT_EQ(two.title, text::humanize("feature/x"));
  EXPECT_EQ(merge.kind, CommitKind::Combine);
  // The merge brought in main as it was at the undo, line[3]. The large files came to main later,
  // so main's tip is not the base.
  EXPECT_EQ(merge.base, m.id_of(line[3]));
  EXPECT_EQ(merge.number, 0u);
  // The order of parents is kept: the branch's own commit first, then the commit merged in.
  EXPECT_EQ(merge.parents,
            (std::vector<cas::Hash32>{m.id_of(repo_.sha("feature/x~1")), m.id_of(line[3])}));

  // The orphan branch never meets main: none of it has a base.
  EXPECT_EQ(m.commit_of(repo_.sha("art~1")).kind, CommitKind::Begin);
  EXPECT_EQ(m.commit_of(repo_.sha("art")).kind, CommitKind::Save);
  EXPECT_EQ(m.commit_of(repo_.sha("art")).base, std::nullopt);
  // A branch that shares no commit with main is listed by name here and gets no entry in works,
  // which is why works holds one item below.
  EXPECT_EQ(m.conversion.unrelated, std::vector<std::string>{"art"});

  ASSERT_EQ(m.conversion.works.size(), 1u);
  const MovedWork& work = m.conversion.works.front();
  EXPECT_EQ(work.name, "feature/x");
  // A moved work gets one more commit on top of its converted tip. It changes no files, so its
  // tree is the merge's tree.
  EXPECT_EQ(work.commit.parents, std::vector<cas::Hash32>{m.id_of(repo_.sha("feature/x"))});
  EXPECT_EQ(work.commit.kind, CommitKind::Save);
  EXPECT_EQ(work.commit.message, "Moved onto Tarnel Ossel");
  EXPECT_EQ(work.commit.title, "Feature X");
  EXPECT_EQ(work.commit.work, "feature/x");
  EXPECT_EQ(work.commit.base, m.id_of(line[3]));
  EXPECT_EQ(work.commit.tree_root, merge.tree_root);
  // The targets are counted against the base, line[3]. What the merge brought from main is already
  // there, which leaves only the branch's own f.txt.
  EXPECT_EQ(work.commit.modified_targets, std::vector<std::string>{"f.txt"});

  // Everything made is in the commit cache as made, and reads back as made
  // but for what a reader cleans of the texts.
  EXPECT_EQ(m.conversion.made.size(), m.history.size() + 1);
  EXPECT_EQ(m.conversion.made.back(), work.id);
  for (const auto& [git_id, made] : m.conversion.commits) {
    auto bytes = Commit::read_cached(hosted_.handle(), made.first);
    ASSERT_TRUE(bytes) << git_id;
    EXPECT_EQ(*bytes, made.second.json()) << git_id;
    Commit shown = made.second;
    // Decoding cleans the message, so the expected commit is cleaned the same way. Without this
    // the message with the bytes 0x01 and 0x02 could not compare equal.
    shown.message = text::plain(shown.message);
    EXPECT_EQ(Commit::decode(*bytes), shown) << git_id;
  }
}

// The history is read from the orphan branch alone, so main's tip is a real commit in git that
// convert cannot find in what it was given.
TEST_F(Converting, MainThatWasNotReadIsALostCommit) {
  git::Git git(repo_.repo(), false);
  auto history = commits(git, std::vector<std::string>{repo_.sha("art")});
  ASSERT_TRUE(history) << history.error();
  auto blobs = read_git_blobs(git, hosted_.handle(), blobs_to_read(*history));
  ASSERT_TRUE(blobs) << blobs.error();
  auto converted = convert(git, hosted_.handle(), *history, *blobs, repo_.sha("main"), {});
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message(), "A commit was lost on the way.");
  EXPECT_EQ(converted.error().kind(), ErrorKind::Broken);
}

// Blocks and records are written behind the conversion: one that cannot be
// written still fails it, and nothing is given as converted.
TEST_F(Converting, ABlockOrRecordThatCannotBeWrittenFailsTheConversion) {
  git::Git git(repo_.repo(), false);
  auto history = commits(git, std::vector<std::string>{repo_.sha("main")});
  ASSERT_TRUE(history) << history.error();
  auto blobs = read_git_blobs(git, hosted_.handle(), blobs_to_read(*history));
  ASSERT_TRUE(blobs) << blobs.error();
  const std::filesystem::path records = hosted_.handle().store().root() / "commits";
  const std::filesystem::path blocks = hosted_.handle().store().blocks().folder();
  // The order matters. The first round blocks the block folders, and the second clears those files
  // away again, so that only the records can fail.
  for (const bool of_records : {false, true}) {
    SCOPED_TRACE(of_records ? "records" : "blocks");
    for (int i = 0; i < 256; ++i) {
      // Two hex digits and the closing NUL, for the names 00 to ff.
      char name[3];
      std::snprintf(name, sizeof name, "%02x", i);
      // Every folder a new block could go in is a file, and then none.
      if (!of_records && !std::filesystem::exists(blocks / name))
        std::ofstream(blocks / name) << "not a folder";
      if (of_records && std::filesystem::is_regular_file(blocks / name))
        std::filesystem::remove(blocks / name);
    }
    if (of_records) {
      // A folder left at this path would keep the stream from creating a file there.
      std::filesystem::remove_all(records);
      std::ofstream(records) << "a file where the folder goes";
    }
    auto converted = convert(git, hosted_.handle(), *history, *blobs, repo_.sha("main"), {});
    ASSERT_FALSE(converted);
    // The wording depends on which write failed, so only its presence is checked.
    EXPECT_FALSE(converted.error().message().empty());
  }
}

TEST_F(Converting, ABlobGitDoesNotHaveIsLostHistory) {
  // Forty letters 'a' have the form of a git id, but the repository holds no such object.
  const std::vector<BlobUse> blobs = {{std::string(40, 'a'), ""}};
  auto read = read_git_blobs(git::Git(repo_.repo(), false), hosted_.handle(), blobs);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Git has lost part of this game's history.");
  EXPECT_EQ(read.error().details(), "blob " + std::string(40, 'a'));
  EXPECT_EQ(read.error().hints(), std::vector<std::string>{"Run: git fsck"});
}

// The names are padded with zeros, so git's byte order is also the order of the numbers. The list
// of targets ends at f05000, while the tree still holds all 5003 files.
TEST(MovedTargets, StopAtFiveThousandInGitsOrder) {
  tarnel::testing::GitSandbox sandbox;
  const auto repo = sandbox.init("many");
  sandbox.sh(repo,
             "mkdir d && cd d && seq -f 'f%05g' 1 5003 | xargs touch && cd .. && git add -A && git "
             "commit -q -m Many");
  tarnel::ossel::testing::HostedFolder hosted;
  Moved m(repo, hosted.handle());
  std::string main_tip = sandbox.sh(repo, "git rev-parse main");
  // sh gives the output with its newline, which must go before the id is used as a key.
  main_tip.pop_back();
  m.move(main_tip, {});
  ASSERT_FALSE(HasFailure());
  const Commit& commit = m.commit_of(main_tip);
  ASSERT_EQ(commit.modified_targets.size(), kMaxMovedTargets);
  EXPECT_EQ(commit.modified_targets.front(), "d/f00001");
  EXPECT_EQ(commit.modified_targets.back(), "d/f05000");
  EXPECT_EQ(files_of_tree(hosted.handle(), commit.tree_root).size(), 5003u);
}

// A container is stored as the folder's file of that name is, so that the
// moved version and the laid file are seen the same; the same bytes under
// another name are stored whole.
TEST(MovedContainers, AreStoredAsTheFolderWouldStoreThem) {
  TARNEL_REQUIRE_TOOL("zip");
  tarnel::testing::GitSandbox sandbox;
  const auto repo = sandbox.init("zips");
  // The archive is packed without compression (-0), and art.bin is a byte-for-byte copy, so the
  // two files differ in name only.
  sandbox.sh(repo,
             "seq 1 20000 > text.txt && zip -q -X -0 art.zip text.txt && rm text.txt && cp art.zip "
             "art.bin && "
             "git add -A && git commit -q -m Zips");
  tarnel::ossel::testing::HostedFolder hosted;
  Moved m(repo, hosted.handle());
  std::string main_tip = sandbox.sh(repo, "git rev-parse main");
  main_tip.pop_back();
  m.move(main_tip, {});
  ASSERT_FALSE(HasFailure());

  const cas::Hash32 root = m.commit_of(main_tip).tree_root;
  // Laying the same files in the hosted folder lets spec_of_file describe them the way the folder
  // does, for comparison with the moved tree.
  std::filesystem::copy_file(repo / "art.zip", hosted.folder() / "art.zip");
  std::filesystem::copy_file(repo / "art.bin", hosted.folder() / "art.bin");
  for (const char* path : {"art.zip", "art.bin"}) {
    auto moved = tarnel::ossel::content::file_at(hosted.handle(), root, path);
    // Two layers are checked: that the lookup worked, and that it found a file.
    ASSERT_TRUE(moved && *moved) << path;
    auto laid = hosted.handle().spec_of_file(path);
    ASSERT_TRUE(laid && *laid) << path;
    EXPECT_EQ(**moved, **laid) << path;
  }
  // The equality above would also hold if neither side had a recipe, so its presence for the .zip
  // and its absence for the .bin are checked on their own.
  EXPECT_TRUE(tarnel::ossel::content::file_at(hosted.handle(), root, "art.zip")
                  .value()
                  ->recipe.has_value());
  EXPECT_FALSE(tarnel::ossel::content::file_at(hosted.handle(), root, "art.bin")
                   .value()
                   ->recipe.has_value());
}

}  // namespace
}  // namespace tarnel::verbs::ossel::migrate
