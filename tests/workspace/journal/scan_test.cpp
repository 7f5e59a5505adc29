#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cas/blake3.h"
#include "names/macos_metadata.h"
#include "platform/file_status.h"
#include "support/scratch_folder.h"
#include "text/text.h"
#include "workspace/journal/journal.h"
#include "workspace/journal/scanner.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kNow = 1704067200 * kSecond;
constexpr std::int64_t kLongAgo = kNow - 86400 * kSecond;

cas::Hash32 content_id(std::string_view content) {
  return cas::blake3::domain_hash("test.content", {reinterpret_cast<const std::uint8_t*>(content.data()),
                                                   content.size()});
}

// The FileSpec a saved file would get, from what is on disk now.
cas::FileSpec spec_on_disk(const fs::path& file) {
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

void set_time(const fs::path& file, std::int64_t ns) {
  ASSERT_FALSE(platform::set_modified_ns(file, ns)) << file;
}

// A game folder with its journal, recorded with a fixed clock.
struct Game {
  testing::ScratchFolder scratch;
  Journal journal{scratch.path(), cas::Hash32()};
  std::int64_t next_time = kLongAgo;

  Game() { journal.set_clock([] { return kNow; }); }
  fs::path operator/(const fs::path& relative) const { return scratch / relative; }

  // Writes a file with a modification time of its own, long before the clock.
  void write(const std::string& path, std::string_view content) {
    scratch.write(path, content);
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
  game.write("edited.txt", "after!");
  game.write("new.txt", "new");
  fs::remove(game / "gone.txt");
  fs::remove_all(game / "old");
  fs::permissions(game / "tool", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(game.scan(), (ScanResult{{"edited.txt", "tool"}, {"new.txt"}, {"gone.txt", "old/a.txt", "old/deep/b.txt"}}));
}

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
  ASSERT_TRUE(game.journal.files().at("a.txt").racy());
  game.scratch.write("a.txt", "5678");  // same inode and size
  set_time(game / "a.txt", kNow - kSecond);
  EXPECT_EQ(game.scan().changed, Paths{"a.txt"});
  // Recorded again long after its time, it is trusted.
  game.journal.set_clock([] { return kNow + 10 * kSecond; });
  game.record("a.txt");
  EXPECT_EQ(game.scan(), ScanResult{});
}

TEST(Scan, AFileRewrittenUnderANewInodeIsCaughtWithSameSizeAndTime) {
  Game game;
  game.write_and_record("a.txt", "1234");
  const auto before = *platform::status_no_follow(game / "a.txt");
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
  EXPECT_EQ(game.scan(), (ScanResult{{}, {"alias", "dangling", "out"}, {}}));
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
  EXPECT_EQ(std::move(scanner).finish(), (ScanResult{{}, {}, {"d/a"}}));
}

TEST(Scan, PassesOverNamesKeptOutOfGames) {
  Game game;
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
  game.journal.set_ignore([&](std::string_view path, bool is_folder) {
    asked.emplace_back(path, is_folder);
    return path == "Library" || path.ends_with(".tmp");
  });
  EXPECT_EQ(game.scan(), (ScanResult{{}, {"keep.txt"}, {"Library/cache.bin", "a.tmp"}}));
  EXPECT_TRUE(std::ranges::count(asked, std::pair<std::string, bool>{"Library", true}));
  EXPECT_TRUE(std::ranges::count(asked, std::pair<std::string, bool>{"b.tmp", false}));
  Scanner scanner(game.journal);
  ASSERT_TRUE(scanner.walk("Library"));
  EXPECT_EQ(std::move(scanner).finish(), ScanResult{});
}

TEST(Scan, SortsByBytesAndReportsEverythingOfAnEmptyJournal) {
  Game game;
  for (std::string name : {"b", "a/z", "B", "a b", "é", "new\nline", "a-"}) game.write(name, "");
  EXPECT_EQ(game.scan().added, (Paths{"B", "a b", "a-", "a/z", "b", "new\nline", "é"}));
}

TEST(Scan, AMissingGameFolderReportsEveryFileDeleted) {
  Game game;
  game.write_and_record("a", "a");
  game.write_and_record("d/b", "b");
  Journal moved = game.journal;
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
  fs::permissions(game / "locked", fs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().io, std::errc::permission_denied);
}

// ---- The scan against a brute-force model, on randomised folders. ----

// The model: every file is read and hashed; a path counts as changed when
// the rules on its stamp say so, and whatever really changed must be among
// the changed.
struct Model {
  std::map<std::string, platform::FileStatus> present;  // file-like entries of the game

  void walk(const fs::path& root, const std::string& prefix, const IgnoreTest& ignore) {
    for (const fs::directory_entry& entry : fs::directory_iterator(root / prefix)) {
      const std::string name = entry.path().filename().native();
      if (!text::is_utf8(name) || is_reserved(name) || names::is_macos_metadata(name)) continue;
      const std::string path = prefix + name;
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
    return pick({"a", "B", "with space", "new\nline", "é", "ü.txt", "x.ign", "ign", "\xff\xfe", ".git",
                 "GIT~1", ".tarnel", ".DS_Store", "._a", "__MACOSX", "c", "d", "e", "f", "g"});
  }
  std::string folder() {
    std::string path;
    const int depth = static_cast<int>(random_() % 4);
    for (int i = 0; i < depth; ++i) path += pick({"dir", "Dir", "deep", "a b", "ign", "é"}) + "/";
    return path;
  }
  std::string content() {
    std::string out(random_() % 3 == 0 ? 0 : random_() % 40, '\0');
    for (char& c : out) c = static_cast<char>('a' + random_() % 26);
    return out;
  }
  // A file-like entry of the game folder, or nothing.
  std::optional<fs::path> existing(bool files_only) {
    std::vector<fs::path> all;
    for (auto it = fs::recursive_directory_iterator(game_.scratch.path()); it != fs::recursive_directory_iterator(); ++it) {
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
    if (fs::is_directory(file.parent_path()) && !fs::exists(fs::symlink_status(file))) {
      testing::ScratchFolder::write_file(file, text);
      set_time(file, game_.next_time += 1000003);
    }
  }

  void step() {
    const fs::path root = game_.scratch.path();
    switch (random_() % 10) {
      case 0:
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
        if (auto dir = existing_folder(); dir && *dir != root / ".tarnel") {
          fs::remove_all(*dir);
          if (random_() % 2) write_new(*dir, content());  // a file where the folder was
        }
        break;
      case 8: {
        const fs::path link = root / (folder() + name());
        std::error_code ignored;
        fs::create_directories(link.parent_path(), ignored);
        fs::create_symlink(pick({"/", "..", "../..", "dir", "nowhere", "/etc/passwd"}), link, ignored);
        break;
      }
      case 9:
        if (auto file = existing(true)) {  // racy: stamped right at the clock, rewritten unseen
          set_time(*file, kNow - kSecond);
          const std::string relative = file->lexically_relative(root).native();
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
  testing::ScratchFolder graveyard_;
  int buried_ = 0;
};

TEST(ScanModel, AgreesWithABruteForceModelOnRandomisedFolders) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    RandomGame random(seed);
    for (int round = 0; round < 8; ++round) {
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

}  // namespace
}  // namespace tarnel::workspace::journal
