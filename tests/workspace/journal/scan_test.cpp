/*
 * Tests the scan that compares a journal's recorded files with a game folder on disk and sorts the
 * differences into changed, added and deleted paths. Hand-written cases build a Game, record files
 * in its journal, alter the folder and check the exact lists. RandomGame then makes seeded random
 * edits, whose scan is compared with Model, a slow walk that hashes each present file the journal
 * already holds. The thread tests take a one-thread walk as reference and expect the same Outcome
 * from more threads. Clock and file times are set by hand, because whether an entry is racy
 * depends on the two together.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cas/blake3.h"
#include "names/macos_metadata.h"
#include "platform/file_status.h"
#include "support/scratch_folder.h"
#include "text/text.h"
#include "workspace/journal/folder_scan.h"
#include "workspace/journal/journal.h"
#include "workspace/journal/scanner.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

constexpr std::int64_t kSecond = 1000000000;
// A fixed instant in nanoseconds, about 1.7e18, which still fits a signed 64-bit integer. kLongAgo
// lies 86400 seconds, one day, before it.
constexpr std::int64_t kNow = 1704067200 * kSecond;
constexpr std::int64_t kLongAgo = kNow - 86400 * kSecond;

cas::Hash32 content_id(std::string_view content) {
  return cas::blake3::domain_hash("test.content", {reinterpret_cast<const std::uint8_t*>(content.data()),
                                                   content.size()});
}

// The FileSpec a saved file would get, from what is on disk now.
cas::FileSpec spec_on_disk(const fs::path& file) {
  // Mirrors the kinds a scan can meet. A link is identified by the text of its target, so a
  // dangling link works too. An entry that is neither link nor regular file is not opened, and
  // gets the id of empty content.
  cas::FileSpec spec;
  auto status = platform::status_no_follow(file);
  EXPECT_TRUE(status) << file;
  if (status->kind == platform::EntryKind::Link) {
    spec.mode = cas::kModeSymlink;
    spec.id = content_id(fs::read_symlink(file).native());
  } else {
    spec.mode = status->any_execute_bit() ? cas::kModeExecutable : cas::kModePlain;
    std::string content;
    if (status->kind == platform::EntryKind::File) {
      std::ifstream in(file, std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    spec.id = content_id(content);
  }
  spec.size = status->size;
  return spec;
}

// An ASSERT returns only from this helper: on failure the test is marked failed, but the caller
// carries on with its next statement.
void set_time(const fs::path& file, std::int64_t ns) {
  ASSERT_FALSE(platform::set_modified_ns(file, ns)) << file;
}

// A game folder with its journal, recorded with a fixed clock.
struct Game {
  testing::ScratchFolder scratch;
  // Built from scratch.path(), so scratch has to stay declared above it; members are initialised
  // in order of declaration.
  Journal journal{scratch.path(), cas::Hash32()};
  std::int64_t next_time = kLongAgo;

  Game() { journal.set_clock([] { return kNow; }); }
  fs::path operator/(const fs::path& relative) const { return scratch / relative; }

  // Writes a file with a modification time of its own, long before the clock.
  void write(const std::string& path, std::string_view content) {
    scratch.write(path, content);
    // Each write moves the time on by 1000003 ns, so the first file gets kLongAgo + 1000003 and no
    // two writes share a time. A rewrite of equal length therefore still shows in the modification
    // time.
    set_time(scratch / path, next_time += 1000003);
  }
  void record(const std::string& path) { ASSERT_TRUE(journal.record_from_disk(path, spec_on_disk(scratch / path))); }
  void write_and_record(const std::string& path, std::string_view content) {
    write(path, content);
    record(path);
  }
  ScanResult scan() {
    auto result = journal.scan();
    EXPECT_TRUE(result) << result.error();
    // After a failed scan the test is already marked failed by the line above, and the empty
    // result merely lets it run on.
    return result.value_or(ScanResult{});
  }
};

TEST(Scan, ReportsAddedChangedAndDeletedFiles) {
  Game game;
  game.write_and_record("same.txt", "same");
  game.write_and_record("edited.txt", "before");
  game.write_and_record("gone.txt", "gone");
  game.write_and_record("old/a.txt", "a");
  game.write_and_record("old/deep/b.txt", "b");
  game.write_and_record("tool", "#!/bin/sh");
  // "before" and "after!" are both six bytes long, so the size gives nothing away and the new
  // modification time has to.
  game.write("edited.txt", "after!");
  game.write("new.txt", "new");
  fs::remove(game / "gone.txt");
  fs::remove_all(game / "old");
  // Only the execute bit changes here, not the content, and that alone must put "tool" among the
  // changed.
  fs::permissions(game / "tool", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(game.scan(), (ScanResult{{"edited.txt", "tool"}, {"new.txt"}, {"gone.txt", "old/a.txt", "old/deep/b.txt"}}));
}

// Neither path may come out as changed: the old entry is deleted and the new one added, even for
// "was_file", whose name lives on as a folder.
TEST(Scan, AFileAndAFolderTakingEachOthersPlace) {
  Game game;
  game.write_and_record("was_file", "x");
  game.write_and_record("was_folder/a", "a");
  game.write_and_record("was_folder/b/c", "c");
  fs::remove(game / "was_file");
  game.write("was_file/inner", "i");
  fs::remove_all(game / "was_folder");
  game.write("was_folder", "now a file");
  EXPECT_EQ(game.scan(), (ScanResult{{}, {"was_file/inner", "was_folder"}, {"was_file", "was_folder/a", "was_folder/b/c"}}));
}

TEST(Scan, ARacyEntryIsChangedEvenWithSameSizeAndTime) {
  Game game;
  game.scratch.write("a.txt", "1234");
  set_time(game / "a.txt", kNow - kSecond);  // whole second, 1 s before the clock
  game.record("a.txt");
  // The premise of the test: a time only one second before the recording clock makes the entry
  // racy. Without it the rewrite below would leave no trace in size or time.
  ASSERT_TRUE(game.journal.files().at("a.txt").racy());
  game.scratch.write("a.txt", "5678");  // same inode and size
  set_time(game / "a.txt", kNow - kSecond);
  EXPECT_EQ(game.scan().changed, Paths{"a.txt"});
  // Recorded again long after its time, it is trusted.
  game.journal.set_clock([] { return kNow + 10 * kSecond; });
  // The clock now reads 11 seconds past the file's time, so the fresh entry is no longer racy and
  // the unchanged file drops out of the result.
  game.record("a.txt");
  EXPECT_EQ(game.scan(), ScanResult{});
}

TEST(Scan, AFileRewrittenUnderANewInodeIsCaughtWithSameSizeAndTime) {
  Game game;
  game.write_and_record("a.txt", "1234");
  const auto before = *platform::status_no_follow(game / "a.txt");
  // The second file is made while the first still exists, so the two must have different inodes.
  // The rename then puts the new inode under the old name, leaving the inode number as the clue
  // once size and time agree.
  game.scratch.write("a.new", "5678");
  set_time(game / "a.new", before.modified_ns);
  fs::rename(game / "a.new", game / "a.txt");
  const auto after = *platform::status_no_follow(game / "a.txt");
  ASSERT_EQ(after.modified_ns, before.modified_ns);
  ASSERT_EQ(after.size, before.size);
  ASSERT_NE(after.inode, before.inode);
  EXPECT_EQ(game.scan().changed, Paths{"a.txt"});
}

TEST(Scan, NeverFollowsALinkAndReportsLinksChangedEveryTime) {
  Game game;
  testing::ScratchFolder outside;
  outside.write("secret/a", "a");
  game.write_and_record("inside/x", "x");
  fs::create_directory_symlink(outside / "secret", game / "out");
  fs::create_directory_symlink("inside", game / "alias");
  fs::create_symlink("nowhere", game / "dangling");
  // The links count as file-like entries themselves. Had "alias" been followed, "alias/x" would
  // show up here as well, and "out" would have brought in a file from outside the game.
  EXPECT_EQ(game.scan(), (ScanResult{{}, {"alias", "dangling", "out"}, {}}));
  // Recording a link does not quiet it: it moves from added to changed and stays there on each
  // scan. Only the changed list is checked, as the other two links are still unrecorded.
  game.record("out");
  EXPECT_EQ(game.scan().changed, Paths{"out"});
  EXPECT_EQ(game.scan().changed, Paths{"out"});
}

TEST(Scan, AFolderSwappedForALinkIsGone) {
  Game game;
  game.write_and_record("d/a", "a");
  testing::ScratchFolder outside;
  outside.write("a", "a");
  fs::remove_all(game / "d");
  fs::create_directory_symlink(outside.path(), game / "d");
  EXPECT_EQ(game.scan(), (ScanResult{{}, {"d"}, {"d/a"}}));
  // Walking that folder by name refuses the link too.
  Scanner scanner(game.journal);
  ASSERT_TRUE(scanner.walk("d"));
  // The walk succeeds but finds nothing to enter, so the recorded "d/a" is deleted. The link "d"
  // itself is absent this time, since only what lies below the starting folder is reported.
  // finish() is called on a moved scanner, which should not be used afterwards.
  EXPECT_EQ(std::move(scanner).finish(), (ScanResult{{}, {}, {"d/a"}}));
}

TEST(Scan, PassesOverNamesKeptOutOfGames) {
  Game game;
  // Besides the plain names, the list holds variants in case and with trailing dots, and names
  // that are not valid UTF-8: "\xff" can't occur in UTF-8, and "\xc3" starts a two-byte character
  // that never ends. The bad name is tried on a folder and on a file.
  for (std::string name : {".git/config", ".tarnel/journal2", "GIT~1/x", ".Tarnel./x", ".DS_Store",
                           "sub/._a", "__MACOSX/a", "Icon\r", "bad\xff/a", "bad\xc3"}) {
    game.write(name, "x");
  }
  game.write("kept", "x");
  EXPECT_EQ(game.scan(), (ScanResult{{}, {"kept"}, {}}));
}

TEST(Scan, TheIgnoreTestLeavesPathsOut) {
  Game game;
  game.write_and_record("Library/cache.bin", "x");
  game.write_and_record("a.tmp", "x");
  game.write("Library/new.bin", "x");
  game.write("b.tmp", "x");
  game.write("keep.txt", "x");
  std::vector<std::pair<std::string, bool>> asked;
  // Paths are collected as they are asked about, so the test can check below that a folder arrives
  // with true and a file with false.
  game.journal.set_ignore([&](std::string_view path, bool is_folder) {
    asked.emplace_back(path, is_folder);
    return path == "Library" || path.ends_with(".tmp");
  });
  // "Library/cache.bin" does not match the ignore test itself; it counts as deleted because its
  // folder is left out. A recorded path that becomes ignored is thus reported deleted although it
  // is still on disk.
  EXPECT_EQ(game.scan(), (ScanResult{{}, {"keep.txt"}, {"Library/cache.bin", "a.tmp"}}));
  EXPECT_TRUE(std::ranges::count(asked, std::pair<std::string, bool>{"Library", true}));
  EXPECT_TRUE(std::ranges::count(asked, std::pair<std::string, bool>{"b.tmp", false}));
  Scanner scanner(game.journal);
  ASSERT_TRUE(scanner.walk("Library"));
  // Started right at the ignored folder, the walk reports nothing at all: new.bin is not added,
  // nor is cache.bin deleted as in the full scan above.
  EXPECT_EQ(std::move(scanner).finish(), ScanResult{});
}

TEST(Scan, SortsByBytesAndReportsEverythingOfAnEmptyJournal) {
  Game game;
  for (std::string name : {"b", "a/z", "B", "a b", "é", "new\nline", "a-"}) game.write(name, "");
  // Byte order, not alphabetical order: "B" (0x42) precedes all lower case, then space (0x20), "-"
  // (0x2d) and "/" (0x2f) decide among the names starting with "a", and "é" comes last because its
  // first UTF-8 byte is 0xc3.
  EXPECT_EQ(game.scan().added, (Paths{"B", "a b", "a-", "a/z", "b", "new\nline", "é"}));
}

TEST(Scan, AMissingGameFolderReportsEveryFileDeleted) {
  Game game;
  game.write_and_record("a", "a");
  game.write_and_record("d/b", "b");
  Journal moved = game.journal;
  // Encoding and decoding gives the same entries tied to another folder, one that does not exist.
  // The scan must treat that as an empty game, not as an error.
  Journal elsewhere = Journal::decode(game / "not-there", moved.encode()).value();
  auto result = elsewhere.scan();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ScanResult{{}, {}, {"a", "d/b"}}));
}

TEST(Scan, AnUnreadableFolderEndsTheScan) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  Game game;
  game.write("locked/a", "a");
  fs::permissions(game / "locked", fs::perms::none);
  auto result = game.journal.scan();
  // Unlocked before the ASSERT below, which may leave the test early and would otherwise leave the
  // folder locked.
  fs::permissions(game / "locked", fs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().io, std::errc::permission_denied);
}

// ---- The scan against a brute-force model, on randomised folders. ----

// The model: every file is read and hashed; a path counts as changed when
// the rules on its stamp say so, and whatever really changed must be among
// the changed.
struct Model {
  // Keyed by path, and std::map iterates strings in byte order, so the lists built from it come
  // out sorted the way the scan sorts its own.
  std::map<std::string, platform::FileStatus> present;  // file-like entries of the game

  void walk(const fs::path& root, const std::string& prefix, const IgnoreTest& ignore) {
    for (const fs::directory_entry& entry : fs::directory_iterator(root / prefix)) {
      const std::string name = entry.path().filename().native();
      if (!text::is_utf8(name) || is_reserved(name) || names::is_macos_metadata(name)) continue;
      const std::string path = prefix + name;
      // symlink_status looks at the entry itself, so a link to a folder is not a folder here: it
      // is kept as a file-like entry and not walked into.
      const bool folder = entry.symlink_status().type() == fs::file_type::directory;
      if (ignore(path, folder)) continue;
      if (folder) {
        walk(root, path + "/", ignore);
      } else {
        present[path] = *platform::status_no_follow(root / path);
      }
    }
  }

  static ScanResult expected(const Journal& journal) {
    Model model;
    model.walk(journal.folder(), "", journal.ignore());
    ScanResult out;
    for (const auto& [path, status] : model.present) {
      auto entry = journal.files().find(path);
      if (entry == journal.files().end()) {
        out.added.push_back(path);
        continue;
      }
      const Entry& e = entry->second;
      // The implication runs one way. A real change must be visible to the rules, but the rules
      // may name a file that did not change: a racy entry, a link, or a file with a new time and
      // the old content. The scan is held to by_rules, so such paths belong in changed.
      const bool really = spec_on_disk(journal.folder() / path) != e.spec;
      const bool by_rules = e.racy() || status.kind != platform::EntryKind::File ||
                            Stamp::of(status) != e.stamp ||
                            status.any_execute_bit() != (e.spec.mode == cas::kModeExecutable);
      if (really && !by_rules) ADD_FAILURE() << "a real change the rules cannot see: " << path;
      if (by_rules) out.changed.push_back(path);
    }
    for (const auto& [path, entry] : journal.files()) {
      if (!model.present.contains(path)) out.deleted.push_back(path);
    }
    return out;
  }
};

class RandomGame {
 public:
  // The seed fixes the sequence of random numbers, but existing() and existing_folder() choose by
  // position in a directory listing, whose order the file system decides. The same seed may
  // therefore touch different files on another machine.
  explicit RandomGame(std::uint64_t seed) : random_(seed) {
    game_.journal.set_ignore([](std::string_view path, bool) {
      return path == "ign" || path.ends_with("/ign") || path.ends_with(".ign");
    });
  }

  void mutate(int steps) {
    for (int i = 0; i < steps; ++i) step();
  }

  // Records what the scan found, as a save would.
  void save(const ScanResult& found) {
    for (const auto& list : {found.changed, found.added}) {
      for (const std::string& path : list) game_.record(path);
    }
    for (const std::string& path : found.deleted) game_.journal.forget(path);
  }

  Game& game() { return game_; }

 private:
  std::string pick(std::initializer_list<const char*> options) {
    std::vector<const char*> list(options);
    return list[random_() % list.size()];
  }
  std::string name() {
    // Mixes ordinary names with ones the scan must leave out: reserved names, macOS metadata,
    // names the ignore test matches and one that is not UTF-8.
    return pick({"a", "B", "with space", "new\nline", "é", "ü.txt", "x.ign", "ign", "\xff\xfe", ".git",
                 "GIT~1", ".tarnel", ".DS_Store", "._a", "__MACOSX", "c", "d", "e", "f", "g"});
  }
  std::string folder() {
    std::string path;
    // Gives zero to three levels, such as "" or "dir/a b/". The few names repeat often, so edits
    // meet in the same folders.
    const int depth = static_cast<int>(random_() % 4);
    for (int i = 0; i < depth; ++i) path += pick({"dir", "Dir", "deep", "a b", "ign", "é"}) + "/";
    return path;
  }
  std::string content() {
    // A third of the draws are empty on purpose; the others have 0 to 39 letters.
    std::string out(random_() % 3 == 0 ? 0 : random_() % 40, '\0');
    for (char& c : out) c = static_cast<char>('a' + random_() % 26);
    return out;
  }
  // A file-like entry of the game folder, or nothing.
  std::optional<fs::path> existing(bool files_only) {
    std::vector<fs::path> all;
    for (auto it = fs::recursive_directory_iterator(game_.scratch.path()); it != fs::recursive_directory_iterator(); ++it) {
      // The top-level ".tarnel" folder is neither picked nor entered, so random edits through this
      // function stay out of it.
      if (it->path().filename() == ".tarnel" && it.depth() == 0) {
        it.disable_recursion_pending();
        continue;
      }
      const auto type = it->symlink_status().type();
      if (type == fs::file_type::regular || (!files_only && type != fs::file_type::directory)) all.push_back(it->path());
    }
    if (all.empty()) return std::nullopt;
    return all[random_() % all.size()];
  }
  std::optional<fs::path> existing_folder() {
    std::vector<fs::path> all;
    for (auto it = fs::recursive_directory_iterator(game_.scratch.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->symlink_status().type() == fs::file_type::directory) all.push_back(it->path());
    }
    if (all.empty()) return std::nullopt;
    return all[random_() % all.size()];
  }
  void write_new(const fs::path& file, std::string_view text) {
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    // Folder creation fails without notice where a file stands in the way, and then nothing is
    // written. Looking at the entry itself also spares a dangling link, which a plain exists()
    // would take for a free name.
    if (fs::is_directory(file.parent_path()) && !fs::exists(fs::symlink_status(file))) {
      testing::ScratchFolder::write_file(file, text);
      set_time(file, game_.next_time += 1000003);
    }
  }

  void step() {
    const fs::path root = game_.scratch.path();
    switch (random_() % 10) {
      case 0:
      // Two of the ten draws create files, so the folder does not run empty under the steps that
      // remove things.
      case 1:
        write_new(root / (folder() + name()), content());
        break;
      case 2:
        if (auto file = existing(false)) fs::remove(*file);
        break;
      case 3:
        if (auto file = existing(false)) {
          const fs::path to = root / (folder() + name());
          std::error_code ignored;
          fs::create_directories(to.parent_path(), ignored);
          // A rename over a file or link replaces it, which makes one recorded path vanish and
          // another change at once. A folder as target is skipped.
          if (fs::is_directory(fs::symlink_status(to.parent_path())) && !fs::is_directory(fs::symlink_status(to)))
            fs::rename(*file, to, ignored);
        }
        break;
      case 4:
        if (auto file = existing(true)) {  // in place, a time of its own
          testing::ScratchFolder::write_file(*file, content() + "!");
          set_time(*file, game_.next_time += 1000003);
        }
        break;
      case 5:
        if (auto file = existing(true)) {  // same size and time, new inode
          const auto before = *platform::status_no_follow(*file);
          // A file of five bytes becomes "zzzzz" with its old time restored, so the stamp differs
          // by the inode alone.
          std::string text(before.size, 'z');
          testing::ScratchFolder::write_file(root / "swap", text);
          // Kept alive elsewhere, so the new file cannot be given the old
          // inode number back: a recycled inode with the same size and
          // time is beyond what a stamp can tell.
          fs::create_hard_link(*file, graveyard_ / std::to_string(buried_++));
          set_time(root / "swap", before.modified_ns);
          fs::rename(root / "swap", *file);
        }
        break;
      case 6:
        if (auto file = existing(true)) {
          fs::permissions(*file, fs::perms::owner_exec,
                          random_() % 2 ? fs::perm_options::add : fs::perm_options::remove);
        }
        break;
      case 7:
        // existing_folder() does not leave out ".tarnel" as existing() does, so the check is made
        // here; if it was drawn, the step does nothing.
        if (auto dir = existing_folder(); dir && *dir != root / ".tarnel") {
          fs::remove_all(*dir);
          if (random_() % 2) write_new(*dir, content());  // a file where the folder was
        }
        break;
      case 8: {
        const fs::path link = root / (folder() + name());
        std::error_code ignored;
        fs::create_directories(link.parent_path(), ignored);
        // The targets include parents of the link, which would make a walk that follows links go
        // round in circles, as well as places outside the game and names that may not exist.
        fs::create_symlink(pick({"/", "..", "../..", "dir", "nowhere", "/etc/passwd"}), link, ignored);
        break;
      }
      case 9:
        if (auto file = existing(true)) {  // racy: stamped right at the clock, rewritten unseen
          set_time(*file, kNow - kSecond);
          const std::string relative = file->lexically_relative(root).native();
          // Only files the journal already holds are recorded and rewritten; others just get the
          // new time. The rewrite keeps inode, size and time, so of all the rules only racy() can
          // reveal it.
          if (game_.journal.files().contains(relative)) {
            game_.record(relative);
            const std::string text(fs::file_size(*file), 'q');
            testing::ScratchFolder::write_file(*file, text);
            set_time(*file, kNow - kSecond);
          }
        }
        break;
    }
  }

  std::mt19937_64 random_;
  Game game_;
  // The hard links made here need both scratch folders on the same file system, since a hard link
  // cannot cross from one to another.
  testing::ScratchFolder graveyard_;
  int buried_ = 0;
};

TEST(ScanModel, AgreesWithABruteForceModelOnRandomisedFolders) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    RandomGame random(seed);
    for (int round = 0; round < 8; ++round) {
      // The first round fills an empty game with 40 steps; later rounds make 8 further edits to a
      // folder that has been saved.
      random.mutate(round == 0 ? 40 : 8);
      const ScanResult expected = Model::expected(random.game().journal);
      const ScanResult found = random.game().scan();
      ASSERT_EQ(found, expected) << "seed " << seed << " round " << round;
      for (const auto& list : {found.changed, found.added, found.deleted}) {
        for (const std::string& path : list) ASSERT_TRUE(safe_path(path)) << path;
      }
      random.save(found);
    }
  }
}

// ---- Walking on several threads gives what one thread gives. ----

using Outcome = std::expected<ScanResult, std::error_code>;

// Keeps only the error code of a failed walk, so that two outcomes can be compared with ==. The
// empty path starts at the game folder itself, and finish() is reached only when the walk
// succeeded.
Outcome scan_on(const Journal& journal, unsigned threads) {
  Scanner scanner(journal, threads);
  if (auto walked = scanner.walk(""); !walked) return std::unexpected(walked.error().io);
  return std::move(scanner).finish();
}

constexpr unsigned kThreadCounts[] = {2, 3, 8, 32};

// A game of nested folders, wide enough that helper threads start, with
// every kind of change: edits, deleted files and folders, a file and a folder
// swapped, new folders, links to folders, dangling links and names kept out.
struct NestedGame : Game {
  NestedGame() {
    for (int a = 0; a < 6; ++a) {
      for (int b = 0; b < 5; ++b) {
        for (int f = 0; f < 4; ++f) {
          const std::string folder = "a" + std::to_string(a) + "/b" + std::to_string(b);
          // The loops record 6 * 5 folders with 4 files each directly inside and 4 more under
          // "c/d", 240 files in all.
          write_and_record(folder + "/f" + std::to_string(f), folder);
          write_and_record(folder + "/c/d/g" + std::to_string(f), "deep");
        }
      }
    }
    write("a0/b0/f1", "edited");
    fs::remove(*this / "a1/b2/f3");
    fs::remove_all(*this / "a2/b1");
    // The file has to go first, as the next line needs a folder of the same name.
    fs::remove(*this / "a3/b3/f0");
    write("a3/b3/f0/inside", "a folder where a file was");
    fs::remove_all(*this / "a4/b4/c");
    write("a4/b4/c", "a file where a folder was");
    write("a5/new/deeper/still/n", "new");
    write("a5/b0/.git/config", "kept out");
    fs::create_directory_symlink("../a0", *this / "a1/to_a0");
    fs::create_symlink("nowhere", *this / "a2/dangling");
    fs::permissions(*this / "a0/b1/f2", fs::perms::owner_exec, fs::perm_options::add);
  }
};

TEST(ScanThreads, ManyThreadsGiveWhatOneGivesOnNestedFolders) {
  NestedGame game;
  const Outcome one = scan_on(game.journal, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->changed, (Paths{"a0/b0/f1", "a0/b1/f2"}));
  EXPECT_EQ(one->added, (Paths{"a1/to_a0", "a2/dangling", "a3/b3/f0/inside", "a4/b4/c",
                               "a5/new/deeper/still/n"}));
  // One file from a1/b2, all 8 below a2/b1, the file that became a folder in a3/b3, and the 4
  // under a4/b4/c.
  EXPECT_EQ(one->deleted.size(), 1u + 8u + 1u + 4u);
  for (unsigned threads : kThreadCounts)
    EXPECT_EQ(scan_on(game.journal, threads), one) << threads << " threads";
}

TEST(ScanThreads, ManyThreadsGiveWhatOneGivesOnRandomisedFolders) {
  // Seeds 11 to 14 differ from those of the model test, so these runs add other folders. The
  // one-thread outcome is the yardstick here, and it is also what gets saved for the next round.
  for (std::uint64_t seed = 11; seed <= 14; ++seed) {
    RandomGame random(seed);
    for (int round = 0; round < 4; ++round) {
      random.mutate(round == 0 ? 60 : 10);
      const Outcome one = scan_on(random.game().journal, 1);
      ASSERT_TRUE(one) << "seed " << seed;
      for (unsigned threads : kThreadCounts) {
        ASSERT_EQ(scan_on(random.game().journal, threads), one)
            << "seed " << seed << ", " << threads << " threads";
      }
      random.save(*one);
    }
  }
}

TEST(ScanThreads, TheIgnoreTestIsNeverCalledFromTwoThreadsAtOnce) {
  NestedGame game;
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  int calls = 0;  // unguarded on purpose: a race here is what the lock prevents
  game.journal.set_ignore([&](std::string_view path, bool) {
    // fetch_add returns the count before the call, so anything but 0 means another thread is
    // already inside. The yield below widens the window in which such an overlap could happen.
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    ++calls;
    inside.fetch_sub(1);
    return path.ends_with("/c");
  });
  const Outcome one = scan_on(game.journal, 1);
  const int calls_on_one = calls;
  calls = 0;
  EXPECT_EQ(scan_on(game.journal, 8), one);
  EXPECT_FALSE(overlapped);
  // An equal count shows that more threads ask no question twice and skip none.
  EXPECT_EQ(calls, calls_on_one);
}

// Runs `body` where folder permissions hold: here when this process is not
// root, else in a child process that gives root up first. Whether the body
// returned true.
bool run_unprivileged(const std::function<bool()>& body) {
  if (::geteuid() != 0) return body();
  // The child has its own copy of memory, so only its exit status gets back. A body should
  // therefore report through its return value and stderr; a failed EXPECT in the child would not
  // reach this process.
  const pid_t child = ::fork();
  if (child == 0) {
    const gid_t nobody = 65534;
    // Groups are dropped before the user, because after setuid the process no longer has the right
    // to change them.
    const bool dropped =
        ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
    if (!dropped) std::fprintf(stderr, "could not give up root\n");
    ::_exit(dropped && body() ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a child killed by a signal and a non-zero exit all count as false.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Folders that cannot be listed, or whose entries cannot be looked at, end
// the scan the same way whichever thread meets them, and a folder the
// ignore test leaves out is never opened.
TEST(ScanThreads, UnreadableFoldersEndTheScanTheSameOnEveryThreadCount) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, fs::perms>> locked;
    bool fails;
  };
  // Read without execute on a folder lets its names be listed but nothing inside be looked up, so
  // the failure comes at the entries and not at the opening.
  const fs::perms list_only =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const std::vector<Case> cases = {
      {"one folder", {{"a3/b2", fs::perms::none}}, true},
      {"several at several depths",
       {{"a0/b4/c/d", fs::perms::none}, {"a5", fs::perms::none}, {"a2/b0/c", fs::perms::none}},
       true},
      {"entries that cannot be looked at", {{"a1/b1/c/d", list_only}}, true},
      {"inside an ignored folder", {{"a4/b3/c/d", fs::perms::none}}, false},
  };
  for (const Case& c : cases) {
    NestedGame game;
    game.journal.set_ignore([](std::string_view path, bool) { return path == "a4/b3"; });
    // Mode 0755, so that the child running as another user can enter the game folder. Otherwise
    // every case would fail at the top, whatever was locked below.
    fs::permissions(game.scratch.path(),
                    fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    for (const auto& [folder, perms] : c.locked) fs::permissions(game / folder, perms);
    const bool agreed = run_unprivileged([&] {
      const Outcome one = scan_on(game.journal, 1);
      // Wrong in either direction: a result where the case should fail, an error where it should
      // not, or a failure other than permission denied.
      if (one.has_value() == c.fails || (!one && one.error() != std::errc::permission_denied)) {
        std::fprintf(stderr, "%s: one thread %s\n", c.name,
                     one ? "found no fault" : one.error().message().c_str());
        return false;
      }
      for (unsigned threads : kThreadCounts) {
        if (scan_on(game.journal, threads) != one) {
          std::fprintf(stderr, "%s: %u threads differ from one\n", c.name, threads);
          return false;
        }
      }
      return true;
    });
    // Unlocked before the check and before the game is destroyed. The locked folders of a case lie
    // in separate trees, so none blocks access to another, here or when they were locked.
    for (const auto& [folder, perms] : c.locked)
      fs::permissions(game / folder, fs::perms::owner_all);
    EXPECT_TRUE(agreed) << c.name;
  }
}

// Of the failures a walk meets, the one met first by a walk in name order,
// each folder before what it holds, is the one given, in whatever order the
// threads met them.
TEST(ScanFailure, TheFirstInWalkOrderWinsWhateverOrderTheyWereMet) {
  const std::vector<std::pair<std::string, std::errc>> met = {
      {"a.b", std::errc::io_error},
      {"a/z", std::errc::permission_denied},
      {"a/b/c", std::errc::no_space_on_device},
      {"b", std::errc::not_enough_memory},
  };
  // Starts sorted because next_permutation stops after the last ordering; from here the loop
  // covers all 24.
  std::vector<std::size_t> order = {0, 1, 2, 3};
  do {
    FirstFailure failure;
    for (std::size_t i : order) failure.offer(met[i].first, std::make_error_code(met[i].second));
    // This is the code offered for "a/b/c". Plain byte order would put "a.b" first, since "." is
    // 0x2e and "/" 0x2f, but a walk finishes folder "a" before it reaches "a.b".
    EXPECT_EQ(failure.error(), std::make_error_code(std::errc::no_space_on_device));
  } while (std::ranges::next_permutation(order).found);

  FirstFailure failure;
  // With no failure offered yet, nothing can be ruled out, not even the starting folder.
  EXPECT_FALSE(failure.known_before(""));
  failure.offer("a/m", std::make_error_code(std::errc::io_error));
  // Once "a/m" has failed, these come after it in the walk: what it holds, its later sibling, and
  // the names following "a".
  for (std::string_view later : {"a/m/x", "a/n", "a.b", "b"})
    EXPECT_TRUE(failure.known_before(later)) << later;
  // These come before "a/m", so a failure there would still take its place. "a" counts as earlier
  // because a folder precedes what it holds, and "a/l/z" because "l" sorts before "m".
  for (std::string_view earlier : {"", "a", "a/l", "a/l/z"})
    EXPECT_FALSE(failure.known_before(earlier)) << earlier;
}

}  // namespace
}  // namespace tarnel::workspace::journal
