// Catching up and saving on a disk that fills up half-way through bringing
// a teammate's files in: the folder is left exactly as it was, the person
// is told that the disk is full and how much room the step needs, and the
// next run with room brings the files in whole.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/game_team.h"
#include "support/large_files.h"
#include "support/mounted_volume.h"
#include "text/text.h"
#include "verbs/catch_up.h"
#include "verbs/commit.h"
#include "verbs/push.h"
#include "verbs/save.h"
#include "verbs/who.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr char kNoRoom[] = "There is not enough room on this computer's disk.";

// Every file of the folder but git's own, with its size and a hash of its
// bytes: enough to tell a file cut short, and short to print.
std::map<std::string, std::pair<std::size_t, std::size_t>> files_in(const fs::path& folder) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(it->path(), folder).string()] = {bytes.str().size(),
                                                        std::hash<std::string>()(bytes.str())};
  }
  return files;
}

// A level of text lines, `size` bytes, that git packs small.
std::pair<std::size_t, std::size_t> as_filed(const std::string& bytes) {
  return {bytes.size(), std::hash<std::string>()(bytes)};
}

std::string level_text(std::size_t size) {
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) {
    text += "row " + std::to_string(line) + ": wall wall door wall floor floor torch\n";
  }
  text.resize(size);
  return text;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ben_ = team_.clone("ben", "Ben");
  }

  fs::path ana_on(const testing::MountedVolume& volume) {
    fs::path ana = volume.path() / "ana";
    team_.sh(volume.path(),
             "git clone -q " + testing::shell_quote(team_.remote().string()) + " ana");
    team_.sh(ana, "git config user.name Ana && git config user.email Ana@example.com");
    return ana;
  }

  // Ben ships a small file, a 3.3 MB level, a ten-byte file and a new
  // readme with plain git.
  void ben_ships_level() {
    team_.write(ben_, "a_small.txt", "a small file\n");
    team_.write(ben_, "m_level.txt", level_);
    team_.write(ben_, "z_last.txt", "0123456789");
    team_.write(ben_, "readme.txt", "A game with a level.\n");
    team_.sh(ben_, "git add -A && git commit -qm 'Add the level' && git push -q origin main");
  }

  std::string git(const fs::path& repo, const std::string& line) {
    return std::string(text::trim(team_.sh(repo, "git --no-optional-locks " + line)));
  }

  GameTeam team_;
  fs::path ben_;
  const std::string level_ = level_text(3'338'890);
};

struct Room {
  const char* name;
  std::uint64_t bytes;
};
const Room kRooms[] = {{"none", 0}, {"64 KiB", 64 * kKiB}, {"1 MiB", kMiB}, {"2.6 MB", 2'600'000}};

enum class Step { CatchUpOnMain, CatchUpOnWork, Save };

TarnelResult<void> run_in(context::Context& context, Step run) {
  if (run == Step::Save) {
    auto saved = save(context, SaveArgs{.message = "My notes"});
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
  }
  auto caught = catch_up(context);
  if (!caught) return std::unexpected(std::move(caught.error()));
  return {};
}

TEST_F(FullDisk, ABringingInThatDoesNotFitLeavesEveryFileAsItWasAndTheNextRunWithRoomBringsThemIn) {
  ben_ships_level();
  const std::pair<Step, const char*> runs[] = {{Step::CatchUpOnMain, "catch-up on main"},
                                               {Step::CatchUpOnWork, "catch-up on a piece of work"},
                                               {Step::Save, "save"}};
  for (const auto& [run, run_name] : runs) {
    const bool on_work = run != Step::CatchUpOnMain;
    for (const Room& room : kRooms) {
      SCOPED_TRACE(std::string(run_name) + ", room left: " + room.name);
      TARNEL_REQUIRE_SMALL_TMPFS(volume, 16 * kMiB);
      fs::path ana = ana_on(*volume);
      team_.sh(ana, "git reset -q --hard HEAD~1");  // from before Ben's ship
      if (on_work) {
        team_.sh(ana, "git checkout -q -b ana/cave");
        team_.write(ana, "cave.txt", "a cave\n");
        team_.sh(ana, "git add cave.txt && git commit -qm 'Add a cave'");
      }
      team_.write(ana, "notes.txt", "my own notes\n");
      // What git needs for the merge is here already: only the files do not fit.
      team_.sh(ana, "git fetch -q origin");
      const auto before = files_in(ana);
      const std::string head = git(ana, "rev-parse HEAD");
      const std::string status = git(ana, "status --porcelain --untracked-files=all");
      // Opened first: with no room at all, not even git's settings could be written.
      context::Context context = team_.open(ana);
      fs::path filler = volume->leave_room(room.bytes);

      auto refused = run_in(context, run);
      ASSERT_FALSE(refused) << team_.said_text();
      EXPECT_EQ(refused.error().message(), kNoRoom) << refused.error().details();
      EXPECT_EQ(files_in(ana), before);
      EXPECT_FALSE(fs::exists(ana / ".git" / "MERGE_HEAD"));
      if (on_work && room.bytes > 0) {
        // The save went as far as keeping her notes; nothing of Ben's is in it.
        EXPECT_EQ(git(ana, "ls-tree --name-only HEAD"), "cave.txt\nnotes.txt\nreadme.txt");
        EXPECT_EQ(git(ana, "status --porcelain --untracked-files=all"), "");
      } else {
        EXPECT_EQ(git(ana, "rev-parse HEAD"), head);
        EXPECT_EQ(git(ana, "status --porcelain --untracked-files=all"), status);
      }
      if (room.bytes > 0) {
        ASSERT_FALSE(refused.error().hints().empty());
        EXPECT_NE(refused.error().hints()[0].find("needs about 3 MB"), std::string::npos)
            << refused.error().hints()[0];
      }

      fs::remove(filler);
      context::Context again = team_.open(ana);
      auto caught = run_in(again, run);
      ASSERT_TRUE(caught) << caught.error().message() << "\n" << caught.error().details();
      auto after = files_in(ana);
      EXPECT_EQ(after["m_level.txt"], as_filed(level_));
      EXPECT_EQ(after["z_last.txt"], as_filed("0123456789"));
      EXPECT_EQ(after["a_small.txt"], as_filed("a small file\n"));
      EXPECT_EQ(after["readme.txt"], as_filed("A game with a level.\n"));
      EXPECT_EQ(after["notes.txt"], as_filed("my own notes\n"));
      EXPECT_EQ(git(ana, "status --porcelain --untracked-files=all"),
                on_work ? "" : "?? notes.txt");
      EXPECT_EQ(
          git(ana, "diff --stat origin/main HEAD -- m_level.txt a_small.txt z_last.txt readme.txt"),
          "");
    }
  }
}

// Ben's save makes the project keep large files with Git LFS; Ana's folder
// has never had any, and her git runs Git LFS's own filters, so her merge
// downloads the picture itself, and the download does not fit.
TEST_F(FullDisk, ALargeFileWhoseDownloadDoesNotFitIsTakenBackWithTheRestOfTheMerge) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  const std::string picture = testing::binary_bytes(3 * kMiB, 'p');
  team_.write(ben_, "art/hero.png", picture);
  team_.write(ben_, "a_small.txt", "a small file\n");
  {
    context::Context context = team_.open(ben_);
    ASSERT_TRUE(commit_all_with(context, "", {}).value().committed);
    ASSERT_TRUE(push_work(context, "main").value().pushed);
  }
  TARNEL_REQUIRE_SMALL_TMPFS(volume, 16 * kMiB);
  fs::path ana = ana_on(*volume);
  team_.sh(ana, "git reset -q --hard HEAD~1 && git lfs install --local >/dev/null");
  team_.sh(ana, "git checkout -q -b ana/cave");
  team_.write(ana, "cave.txt", "a cave\n");
  team_.sh(ana, "git fetch -q origin");
  const auto before = files_in(ana);
  context::Context context = team_.open(ana);
  fs::path filler = volume->leave_room(kMiB);

  auto refused = catch_up(context);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kNoRoom) << refused.error().details();
  EXPECT_EQ(files_in(ana), before);
  EXPECT_FALSE(fs::exists(ana / ".gitattributes"));
  EXPECT_EQ(git(ana, "status --porcelain --untracked-files=all"), "");

  fs::remove(filler);
  context::Context again = team_.open(ana);
  auto caught = catch_up(again);
  ASSERT_TRUE(caught) << caught.error().message() << "\n" << caught.error().details();
  auto after = files_in(ana);
  EXPECT_EQ(after["art/hero.png"], as_filed(picture));
  EXPECT_EQ(after["a_small.txt"], as_filed("a small file\n"));
  EXPECT_EQ(after["cave.txt"], as_filed("a cave\n"));
  EXPECT_EQ(git(ana, "status --porcelain --untracked-files=all"), "");
}

// A fetch that reaches the remote but cannot keep what it brings is told as
// what it is, not as being offline.
TEST_F(FullDisk, AFetchThatCannotWriteIsNotToldAsGitHubOutOfReach) {
  ben_ships_level();
  struct Case {
    const char* name;
    bool read_only;  // else full
    std::string message;
  };
  for (const Case& c : {Case{"a full disk", false, kNoRoom}, Case{"a read-only disk", true, ""}}) {
    SCOPED_TRACE(c.name);
    TARNEL_REQUIRE_SMALL_TMPFS(volume, 16 * kMiB);
    fs::path ana = ana_on(*volume);
    team_.sh(ana, "git reset -q --hard HEAD~1");
    context::Context context = team_.open(ana);
    std::optional<fs::path> filler;
    if (c.read_only) {
      team_.sh(volume->path(),
               "mount -o remount,ro " + testing::shell_quote(volume->path().string()));
    } else {
      filler = volume->leave_room(0);
    }
    const std::string expected = c.read_only
                                     ? "Tarnel cannot write to \"" + (ana / ".git").string() +
                                           "\": its disk takes no changes."
                                     : c.message;
    team_.said().clear();
    auto looked = who(context);
    ASSERT_FALSE(looked) << team_.said_text();
    EXPECT_EQ(looked.error().message(), expected) << looked.error().details();
    EXPECT_EQ(team_.said_text().find("Could not reach GitHub"), std::string::npos)
        << team_.said_text();
    auto caught = catch_up(context);
    ASSERT_FALSE(caught);
    EXPECT_EQ(caught.error().message(), expected) << caught.error().details();
    if (c.read_only) {
      team_.sh(volume->path(),
               "mount -o remount,rw " + testing::shell_quote(volume->path().string()));
    }
  }
}

// Ana's git has no Git LFS filters of its own: the merge leaves the
// picture a pointer, and laying its content afterwards does not fit.
TEST_F(FullDisk, ALargeFileThatDoesNotFitAfterTheMergeIsSaidToWantRoom) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  const std::string picture = testing::binary_bytes(3 * kMiB, 'p');
  team_.write(ben_, "art/hero.png", picture);
  {
    context::Context context = team_.open(ben_);
    ASSERT_TRUE(commit_all_with(context, "", {}).value().committed);
    ASSERT_TRUE(push_work(context, "main").value().pushed);
  }
  TARNEL_REQUIRE_SMALL_TMPFS(volume, 16 * kMiB);
  fs::path ana = ana_on(*volume);
  team_.sh(ana, "git reset -q --hard HEAD~1 && git fetch -q origin");
  context::Context context = team_.open(ana);
  fs::path filler = volume->leave_room(kMiB);
  team_.said().clear();
  auto caught = catch_up(context);
  ASSERT_TRUE(caught) << caught.error().message() << "\n" << caught.error().details();
  EXPECT_NE(team_.said_text().find(
                "! art/hero.png is a large file that did not fit: there is not enough room on "
                "this computer's disk."),
            std::string::npos)
      << team_.said_text();
  EXPECT_EQ(team_.said_text().find("could not be downloaded"), std::string::npos)
      << team_.said_text();
  // The pointer stands in for the picture; nothing half-copied is left.
  EXPECT_EQ(files_in(ana)["art/hero.png"], as_filed(testing::lfs_pointer_of(picture)));
}

}  // namespace
}  // namespace tarnel::verbs
