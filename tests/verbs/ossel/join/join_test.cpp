// Joining or beginning a game in a folder: the refusals that write nothing,
// the first version a folder's files become, joining a game with versions,
// private-looking files, and laying the rest of a version in batches.

#include "verbs/ossel/join/join.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "context/context.h"
#include "ossel/head.h"
#include "ossel/ossel.h"
#include "platform/file_io.h"
#include "support/scratch_folder.h"
#include "verbs/fill_in_large_files.h"
#include "verbs/ossel/join/begin_at.h"
#include "verbs/ossel/join/fill_rest.h"
#include "verbs/ossel/join/join_server.h"
#include "verbs/ossel/join/private_files.h"

namespace tarnel::verbs::ossel::join {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::ScratchFolder;
using testing::JoinServer;

std::string text_of(const fs::path& file) {
  return platform::read_file(file).value_or("<none>");
}

// Each test gets its own server, scratch root and saved environment through `team`. The computers
// are just home folders under one root, so Ana and Bo take turns in one process by moving
// TARNEL_HOME. Game folders lie beside those homes: folder("a") is root/a, while Ana's home is
// root/ana-home.
class Joining : public ::testing::Test {
 protected:
  // A skip here also keeps the test's body from running, so no test talks to a server that never
  // began to listen.
  void SetUp() override {
    if (!team.ready()) GTEST_SKIP() << "the test server did not start";
  }

  fs::path folder(const std::string& name) const { return team.root / name; }
  void write(const fs::path& file, std::string_view text) const {
    fs::create_directories(file.parent_path());
    ScratchFolder::write_file(file, text);
  }

  // The switch to `computer` comes before the join, because the join finds its keys through
  // TARNEL_HOME. It stays in force afterwards, so whatever the test does next runs on that
  // computer too. Nobody is signed in here: the caller signs in first or passes a link with a key
  // in it.
  TarnelResult<Joined> join_as(const std::string& computer, const std::string& link,
                               const fs::path& where, bool create = false,
                               std::vector<std::string> allowed = {}) {
    team.use(computer);
    return join::join(JoinRequest{link, where, std::move(allowed), create});
  }

  // Ana begins "team/game" with the files given.
  void ana_begins(const std::map<std::string, std::string>& files) {
    // The ASSERTs in this helper leave the helper, not the test that called it. A beginning that
    // fails is reported here, and the test's body still goes on.
    team.use("ana");
    team.sign_in(team.ana);
    for (const auto& [path, text] : files) write(folder("a") / path, text);
    // The link carries no key, so Ana's sign-in is what lets her in. The game is on the server
    // already but has no version, so `create` can stay false and the folder's files become the
    // first one.
    auto began = join_as("ana", team.link(), folder("a"));
    ASSERT_TRUE(began) << began.error();
    ASSERT_TRUE(began->summary.began);
  }

  // A context on the folder for the computer in use, keeping its progress.
  context::Context open(const fs::path& where) {
    context::ContextSetup setup;
    setup.folder = where;
    setup.out = [](std::string_view) {};
    // The callback keeps a pointer to the fixture, so a context opened here must end before the
    // fixture does. The contexts local to a test's body do.
    setup.progress = [this](const std::optional<context::Progress>& report) {
      progress.push_back(report);
    };
    auto opened = context::Context::open(std::move(setup));
    // An ASSERT cannot stand in a function that returns a value, so a failed opening is noted with
    // an EXPECT.
    EXPECT_TRUE(opened) << opened.error();
    return std::move(opened).value();
  }

  // The link with the game's key after the #. It lets Bo join although he is in no team and has
  // not signed in.
  std::string key() { return team.link() + "#" + team.server.game_key("team", "game"); }

  JoinServer team;
  std::vector<std::optional<context::Progress>> progress;
};

TEST_F(Joining, RefusesFoldersInAGitRepositoryOrAGameWritingNothing) {
  // One file under .git is enough for the folder to count as kept with git. The join is asked for
  // two levels further down, so the check has to look at the folders above the one named.
  write(folder("repo/.git/HEAD"), "ref: refs/heads/main\n");
  write(folder("repo/level/keep.txt"), "mine");
  // The paths are listed before the refusal and again after it. As "level/new" does not exist yet,
  // equal lists also show that the refused join did not make it.
  const auto repo = tarnel::testing::paths_below(folder("repo"));
  auto in_git = join_as("bo", key(), folder("repo/level/new"));
  ASSERT_FALSE(in_git);
  EXPECT_EQ(in_git.error().message(), folder("repo/level/new").string() + " is kept with git.");
  EXPECT_EQ(tarnel::testing::paths_below(folder("repo")), repo);

  ana_begins({{"level.txt", "one"}});
  const auto game = tarnel::testing::paths_below(folder("a"));
  auto in_game = join_as("bo", key(), folder("a/sub"));
  ASSERT_FALSE(in_game);
  EXPECT_EQ(in_game.error().message(), folder("a/sub").string() + " is in a game already.");
  // The message names the folder that was asked for, and the details name the top of the game it
  // lies in: "a/sub" against "a".
  EXPECT_EQ(in_game.error().details(), folder("a").string());
  EXPECT_EQ(tarnel::testing::paths_below(folder("a")), game);

  // One file of the person's own is enough to refuse a join with versions to lay. Files the system
  // leaves behind are treated otherwise, as the test with .DS_Store shows.
  write(folder("full/mine.txt"), "mine");
  auto full = join_as("bo", key(), folder("full"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), folder("full").string() + " already has something in it.");
  EXPECT_EQ(full.error().hints(), std::vector<std::string>{"Join in a folder of the game's own."});
  EXPECT_EQ(tarnel::testing::paths_below(folder("full")), std::set<std::string>{"mine.txt"});
}

TEST_F(Joining, BeginsAFolderWithTheEnginesIgnoreLinesKept) {
  // ProjectVersion.txt marks the folder as a Unity project, which brings in ignore lines for that
  // engine. They leave out Library/cache.bin, so four files on disk end as three: the two project
  // files kept and the new .gitignore.
  write(folder("a/ProjectSettings/ProjectVersion.txt"), "m_EditorVersion: 2022.3.1f1\n");
  write(folder("a/Assets/Jar.prefab"), "%YAML 1.1\n");
  write(folder("a/Library/cache.bin"), "made again by the editor");
  team.use("ana");
  team.sign_in(team.ana);
  auto began = join_as("ana", team.link(), folder("a"));
  ASSERT_TRUE(began) << began.error();
  EXPECT_TRUE(began->summary.began);
  EXPECT_EQ(began->summary.files, 3u) << "the two files and the engine's .gitignore";
  EXPECT_EQ(
      say_joined(began->summary, began->address),
      (std::vector<std::string>{"✓ Began game on Tarnel Ossel (3 files).",
                                "  Let a teammate in with a link that works once: tarnel invite"}));
  EXPECT_NE(text_of(folder("a/.gitignore")).find("/[Ll]ibrary/"), std::string::npos);
  EXPECT_TRUE(team.server.game("team", "game").refs.contains("refs/main"));
  auto head = tarnel::ossel::read_head(folder("a"));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->to_string(), team.link());

  // Every stored file is recorded as laid: the folder shows no change. A file
  // written just before the beginning is recorded as possibly changed (its
  // time is too close to the record's), so the check is the folder's changes,
  // which read such files again, not the bare scan.
  context::Context a = open(folder("a"));
  auto journal = a.ossel->journal();
  ASSERT_TRUE(journal) << journal.error();
  // The new .gitignore has to be in the journal as well. If it were not, the folder would show a
  // change right after its beginning.
  for (const char* path : {".gitignore", "Assets/Jar.prefab", "ProjectSettings/ProjectVersion.txt"})
    EXPECT_TRUE(journal->files().contains(path)) << path;
  auto changes = a.ossel->changes(*journal, journal->base());
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_TRUE(changes->empty());
}

TEST_F(Joining, ABeginningThatFailsTakesBackWhatItWrote) {
  team.use("ana");
  team.sign_in(team.ana);
  // This makes the folder a Godot project, so its beginning has a .gitignore of its own to add.
  // After the refusal the folder must hold just the two files written here.
  write(folder("a/project.godot"), "[application]\n");
  write(folder("a/.env"), "TOKEN=1");
  auto refused = join_as("ana", team.link(), folder("a"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::PrivateFiles);
  EXPECT_EQ(tarnel::testing::paths_below(folder("a")),
            (std::set<std::string>{".env", "project.godot"}));

  // Names in the allowed list are paths within the game's folder. With .env allowed the same
  // folder goes through, and the three files are .env, project.godot and the added .gitignore.
  auto allowed = join_as("ana", team.link(), folder("a"), false, {".env"});
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->summary.files, 3u);

  // A second beginning of the same game meets main already set.
  write(folder("late/level.txt"), "late");
  // begin_at is called directly because main is set by now: a join would see the version and take
  // the path for games that have one. This is the case where somebody else sets main between that
  // look and the beginning.
  auto late = begin_at(folder("late"), *tolva_client::Address::parse(team.link()), {}, {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Someone else began this game a moment ago.");
  // The folder's own file stays and nothing of the failed beginning is left, so the person can
  // still join elsewhere and keep their work.
  EXPECT_EQ(tarnel::testing::paths_below(folder("late")), std::set<std::string>{"level.txt"});
}

TEST_F(Joining, AFolderOfLinksBeginsWithNoFile) {
  team.use("ana");
  team.sign_in(team.ana);
  fs::create_directories(folder("a"));
  // A symbolic link is neither stored nor followed: had its target been read as a file, the count
  // would be 1. A folder with nothing to store still begins, with a first version of no files.
  ASSERT_EQ(::symlink("/etc/hostname", folder("a/host").c_str()), 0);
  auto began = join_as("ana", team.link(), folder("a"));
  ASSERT_TRUE(began) << began.error();
  EXPECT_EQ(began->summary.files, 0u);
  EXPECT_EQ(say_joined(began->summary, began->address).front(),
            "✓ Began game on Tarnel Ossel (0 files).");
}

TEST_F(Joining, AGameWithVersionsJoinsAnEmptyFolderAndFillsItIn) {
  ana_begins({{"level.txt", "one"}, {"art/jar.png", "png"}, {"tools/run.sh", "#!/bin/sh\n"}});
  // Files that macOS and Windows leave in folders do not make a folder full, so the join goes
  // ahead, and .DS_Store is gone afterwards.
  write(folder("b/.DS_Store"), "macOS's own");
  write(folder("b/Thumbs.db"), "Windows' own");
  auto joined = join_as("bo", key(), folder("b"));
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_FALSE(joined->summary.began);
  // This counts the files of the version, not those laid so far. Joining makes the folders, here
  // "art", and leaves the files to fill_in_large_files.
  EXPECT_EQ(joined->summary.files, 3u);
  EXPECT_EQ(say_joined(joined->summary, joined->address),
            (std::vector<std::string>{"✓ Joined game in " + folder("b").string() + ".",
                                      "  3 files in all"}));
  EXPECT_FALSE(fs::exists(folder("b/.DS_Store")));
  EXPECT_TRUE(fs::is_directory(folder("b/art")));
  EXPECT_FALSE(fs::exists(folder("b/level.txt"))) << "files come with filling in";

  {
    // The block ends this context before the next one opens, so the second filling in has to learn
    // from the folder's saved records that nothing is missing.
    context::Context b = open(folder("b"));
    auto filled = fill_in_large_files(b);
    ASSERT_TRUE(filled) << filled.error();
    EXPECT_EQ(filled->placed,
              (std::vector<std::string>{"art/jar.png", "level.txt", "tools/run.sh"}));
  }
  EXPECT_EQ(text_of(folder("b/level.txt")), "one");
  // An empty report is the last one, which tells whoever shows the progress that the work is over.
  EXPECT_EQ(progress.back(), std::nullopt);
  // Without this the reports of the first filling in would still be listed, and the check that the
  // second reports nothing would fail.
  progress.clear();
  context::Context again = open(folder("b"));
  auto nothing = fill_in_large_files(again);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_TRUE(nothing->placed.empty());
  EXPECT_TRUE(progress.empty()) << "nothing missing, nothing reported";
}

TEST_F(Joining, AJoinThatFailsLeavesNoFolderItMade) {
  ana_begins({{"level.txt", "one"}});
  // The fault meets requests for a commit, so the join fails after the link was read and the game
  // was found. It is set for five times, so asking again a few times does not get past it.
  tarnel::testing::tolva_server::Fault lost;
  lost.path_contains = "/commits/";
  lost.status = 410;
  lost.code = "no_longer_kept";
  lost.times = 5;
  team.server.fail_next(lost);
  auto joined = join_as("bo", key(), folder("new/b"));
  ASSERT_FALSE(joined);
  EXPECT_FALSE(fs::exists(folder("new/b")));
}

TEST(FillBatches, HoldAtMost2048FilesOr256MiBButAlwaysTheirFirstFile) {
  // Builds files named f0, f1 and so on with nothing but a size, since the batches depend on sizes
  // and order alone. What fill_batches returns is the number of files in each batch, not where
  // each one starts.
  auto files = [](std::vector<std::uint64_t> sizes) {
    std::vector<tarnel::ossel::PathSpec> list;
    for (std::uint64_t size : sizes) {
      cas::FileSpec spec;
      spec.size = size;
      list.emplace_back("f" + std::to_string(list.size()), spec);
    }
    return list;
  };
  constexpr std::uint64_t kMiB = 1048576;
  // Files of one byte never come near the size limit, so the count decides: 2048 + 2048 + 904 =
  // 5000.
  EXPECT_EQ(fill_batches(files(std::vector<std::uint64_t>(5000, 1))),
            (std::vector<std::size_t>{2048, 2048, 904}));
  // The first file is over 256 MiB by itself. It still gets a batch, as it could never be laid
  // otherwise, and the two small files follow in the next.
  EXPECT_EQ(fill_batches(files({300 * kMiB, 1, 1})), (std::vector<std::size_t>{1, 2}));
  // 100 + 156 MiB is exactly 256 MiB, which still fits. One byte more starts a new batch.
  EXPECT_EQ(fill_batches(files({100 * kMiB, 156 * kMiB, 1})), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(fill_batches(files({})), std::vector<std::size_t>{});
}

// A filling in that fails part way keeps the batches it laid listed, and
// the next lays only the rest.
TEST_F(Joining, FillingInCutShortKeepsWhatItLaid) {
  // The 2048 files in "f" sort before the two in "g" and fill the first batch exactly, which
  // leaves g/a.txt and g/b.txt for the second. Numbers from 10000 to 12047 all have five digits,
  // so their order as text is their order as numbers.
  std::map<std::string, std::string> files = {{"g/a.txt", "a"}, {"g/b.txt", "b"}};
  for (int i = 0; i < 2048; ++i)
    files["f/" + std::to_string(10000 + i) + ".txt"] = std::to_string(i);
  ana_begins(files);
  ASSERT_TRUE(join_as("bo", key(), folder("b")));
  // A file where the second batch needs a folder.
  fs::remove(folder("b/g"));
  // The join made "g" as an empty folder, which is why a plain remove could take it away. With a
  // file of that name there, g/a.txt and g/b.txt have nowhere to go, while the first batch is not
  // touched by it.
  write(folder("b/g"), "in the way");
  {
    context::Context b = open(folder("b"));
    EXPECT_FALSE(fill_in_large_files(b));
  }
  fs::remove(folder("b/g"));
  context::Context b = open(folder("b"));
  auto rest = fill_in_large_files(b);
  ASSERT_TRUE(rest) << rest.error();
  // The 2048 files of the first batch are missing from this list, so they were recorded as laid
  // although that filling in ended in a failure.
  EXPECT_EQ(rest->placed, (std::vector<std::string>{"g/a.txt", "g/b.txt"}));
  EXPECT_EQ(text_of(folder("b/f/12047.txt")), "2047");
  EXPECT_EQ(text_of(folder("b/g/b.txt")), "b");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::join
