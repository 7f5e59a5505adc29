#include "verbs/large/place.h"
#include "verbs/large/pointer.h"

#include <gtest/gtest.h>

#include "git/large_files.h"
#include "support/large_files.h"
#include "support/test_data.h"
#include "verbs/commit.h"
#include "verbs/push.h"
#include "verbs/save.h"

namespace tarnel::verbs::large {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kLargeLine = "*.bin filter=lfs diff=lfs merge=lfs -text\n";

class Placing : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
  }

  // Ana saves and pushes a new large picture to main.
  std::string ana_ships_picture(const fs::path& ana, const std::string& path, char seed) {
    std::string content = testing::binary_bytes(2 * kMiB, seed);
    team_.write(ana, path, content);
    context::Context context = team_.open(ana);
    EXPECT_TRUE(commit_all_with(context, "", {}).value().committed);
    Pushed pushed = push_work(context, "main").value();
    EXPECT_TRUE(pushed.pushed) << pushed.text;
    return content;
  }

  // A pointer file padded with lines that readers pass over to `size` bytes.
  static std::string padded_pointer(std::string_view content, std::size_t size) {
    std::string pointer = testing::lfs_pointer_of(content);
    std::string filler = "ext-0-pad " + std::string(size - pointer.size() - 11, 'p') + "\n";
    return pointer + filler;
  }

  GameTeam team_;
};

TEST_F(Placing, ATeammatesLargeFilesArePlacedAfterACloneAndAfterAMerge) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  std::string hero = ana_ships_picture(ana, "art/hero.png", 'h');

  team_.sh(ben, "git pull -q origin main");
  team_.said().clear();
  ASSERT_EQ(Pointer::read(team_.sh(ben, "cat art/hero.png"))->size, hero.size());
  std::vector<std::optional<context::Progress>> reports;
  context::Context context = testing::open_with_progress(team_, ben, reports);
  Placed placed = place(context).value();
  EXPECT_EQ(placed, (Placed{{"art/hero.png"}, {}, "", false}));
  EXPECT_EQ(team_.sh(ben, "cat art/hero.png"), hero);
  EXPECT_TRUE(context.git.status_entries().value().empty());
  EXPECT_EQ(team_.said(), std::vector<std::string>{"• Downloading 1 large file (2 MB)."});
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back(), std::nullopt);
  EXPECT_EQ(reports[reports.size() - 2], (context::Progress{hero.size(), 1, 1, hero.size(), false}));

  // Ben has work of his own; Ana ships another picture; Ben merges through
  // the handle, which leaves the new one a pointer until it is placed.
  // Only his own file is committed: plain git here has no large-file
  // filters, and "commit -a" would store a placed picture whole when its
  // stamp is too fresh for git to trust.
  team_.write(ben, "ben.txt", "mine\n");
  team_.sh(ben, "git add ben.txt && git commit -q -m \"Ben's note\"");
  std::string villain = ana_ships_picture(ana, "art/villain.png", 'v');
  ASSERT_TRUE(context.git.run({"fetch", "-q", "origin"}).value().ok);
  ASSERT_TRUE(context.git.run({"merge", "-q", "--no-edit", "origin/main"}).value().ok);
  EXPECT_TRUE(Pointer::read(team_.sh(ben, "cat art/villain.png")));
  placed = place(context).value();
  EXPECT_EQ(placed.placed, std::vector<std::string>{"art/villain.png"});
  EXPECT_EQ(team_.sh(ben, "cat art/villain.png"), villain);
  EXPECT_TRUE(context.git.status_entries().value().empty());

  // Nothing left to place.
  EXPECT_TRUE(place(context).value().nothing_done());
}

// Ben opened his folder before the project kept any large files; his save
// then brings in the first ones. Whether the project marks large files is
// read while his save fetches, and that answer, from before the merge, must
// not stand: the picture has to be placed, not left a pointer.
TEST_F(Placing, ASaveThatBringsInTheFirstLargeFilesPlacesThem) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  team_.sh(ben, "git checkout -q -b ben/note");
  team_.write(ben, "ben.txt", "mine\n");
  context::Context context = team_.open(ben);
  ASSERT_FALSE(context.git.skip_large_files());
  std::string hero = ana_ships_picture(ana, "art/hero.png", 'h');
  ASSERT_TRUE(team_.sh(ana, "cat .gitattributes").find("filter=lfs") != std::string::npos);

  auto saved = save(context, {.message = "Ben's note"});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->committed);
  EXPECT_EQ(saved->placed.placed, std::vector<std::string>{"art/hero.png"});
  EXPECT_TRUE(team_.sh(ben, "cat art/hero.png") == hero) << "the picture is still a pointer";
  EXPECT_TRUE(context.git.status_entries().value().empty());
}

TEST_F(Placing, DuringAClashBothSidesAreFetchedAndTheClashingFileStaysOutOfTheIndex) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  ana_ships_picture(ana, "art/hero.png", 'h');
  team_.sh(ben, "git pull -q origin main");
  context::Context context = team_.open(ben);
  place(context).value();
  std::string bens = testing::binary_bytes(2 * kMiB, 'B');
  team_.write(ben, "art/hero.png", bens);
  ASSERT_TRUE(commit_all_with(context, "Ben's hero", {}).value().committed);
  // Ben's own picture stands as a pointer again, as after a checkout.
  team_.write(ben, "art/hero.png", testing::lfs_pointer_of(bens));
  team_.sh(ben, "git update-index -q --refresh");
  ana_ships_picture(ana, "art/hero.png", 'A');
  std::string villain = ana_ships_picture(ana, "art/villain.png", 'v');

  ASSERT_TRUE(context.git.run({"fetch", "-q", "origin"}).value().ok);
  EXPECT_FALSE(context.git.run({"merge", "-q", "--no-edit", "origin/main"}).value().ok);
  Placed placed = place(context).value();
  EXPECT_EQ(placed.placed, (std::vector<std::string>{"art/hero.png", "art/villain.png"}));
  EXPECT_TRUE(placed.missing.empty());
  EXPECT_EQ(team_.sh(ben, "cat art/hero.png"), bens);
  EXPECT_EQ(team_.sh(ben, "cat art/villain.png"), villain);
  EXPECT_EQ(team_.sh(ben, "git ls-files -u | wc -l"), "3\n");
  std::vector<git::StatusEntry> status = context.git.status_entries().value();
  EXPECT_EQ(status, (std::vector<git::StatusEntry>{{"UU", "art/hero.png", false}, {"A ", "art/villain.png", false}}));
}

TEST_F(Placing, WithoutARemoteObjectsNotHereAreMissingAndNothingIsFetched) {
  fs::path lone = team_.lone("lone");
  team_.write(lone, ".gitattributes", kLargeLine);
  team_.write(lone, "near.bin", padded_pointer("near", 1023));
  team_.write(lone, "over.bin", padded_pointer("over", 1024));
  team_.commit_all(lone, "Pointers");
  context::Context context = team_.open(lone);
  EXPECT_EQ(place(context).value(), (Placed{{}, {"near.bin"}, "", false}));
  EXPECT_TRUE(team_.said().empty());
}

TEST_F(Placing, AnObjectAlreadyHereIsPlacedWithoutADownload) {
  fs::path ana = team_.clone("ana", "Ana");
  std::string hero = ana_ships_picture(ana, "hero.png", 'h');
  team_.write(ana, "hero.png", testing::lfs_pointer_of(hero));
  context::Context context = team_.open(ana);
  team_.said().clear();
  EXPECT_EQ(place(context).value().placed, std::vector<std::string>{"hero.png"});
  EXPECT_TRUE(team_.said().empty());
  EXPECT_EQ(team_.sh(ana, "cat hero.png"), hero);
}

TEST_F(Placing, AProjectWithoutLargeFilesRunsNothingMore) {
  fs::path lone = team_.lone("lone");
  context::Context context = team_.open(lone);
  EXPECT_TRUE(place(context).value().nothing_done());
  EXPECT_FALSE(context.git.skip_large_files());
}

TEST_F(Placing, WithoutGitLfsEveryPointerIsMissing) {
  fs::path lone = team_.lone("lone");
  context::Context context = team_.open(lone);
  team_.write(lone, ".gitattributes", kLargeLine);
  team_.write(lone, "a.bin", testing::lfs_pointer_of("a"));
  team_.write(lone, "b.bin", testing::lfs_pointer_of("b"));
  team_.commit_all(lone, "Pointers");
  fs::path bin = team_.sandbox() / "only-git";
  fs::create_directories(bin);
  std::string git = team_.sh(lone, "command -v git");
  fs::create_symlink(git.substr(0, git.size() - 1), bin / "git");
  git::forget_lfs_installed();
  team_.sandbox().env().set("PATH", bin.string());
  EXPECT_EQ(place(context).value(), (Placed{{}, {"a.bin", "b.bin"}, "", true}));
  git::forget_lfs_installed();
}

TEST(NulJoined, EachPathEndsWithANul) {
  EXPECT_EQ(nul_joined({}), "");
  EXPECT_EQ(nul_joined({"a b", "c\nd"}), std::string("a b\0c\nd\0", 8));
}

}  // namespace
}  // namespace tarnel::verbs::large
