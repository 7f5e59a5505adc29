/*
 * Checks how a version text is brought to one form, how a pin is found from a folder, and how one
 * is written. Reading and writing share that form: write_pin stores it with a newline in
 * .tarnel-version at the top of the game, and find_pin climbs from the starting folder to the
 * nearest such file. The top comes from the caller's hosted-game function or, without one, from
 * git, so git must be installed. The temporary folder must lie outside any git project and below
 * no other pin.
 */
#include "pin/pin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/test_data.h"
#include "temp/temp.h"

namespace tarnel::pin {
namespace {

namespace fs = std::filesystem;

TEST(NormalizeVersion, AcceptedForms) {
  struct Case {
    const char* text;
    const char* normal;
  };
  // Space is trimmed at both ends, including the multi-byte kind in the fourth row, and a missing
  // "v" is added. The rest is kept as written: leading zeros stay, and a suffix may hold dots and
  // dashes, even a lone dash as in the last row.
  const Case cases[] = {
      {"1.2.3", "v1.2.3"},
      {"v1.2.3", "v1.2.3"},
      {"  v1.2.3 \t\n", "v1.2.3"},
      {"\xc2\xa0v1.2.3\xe3\x80\x80", "v1.2.3"},
      {"v1.2.3-beta.1", "v1.2.3-beta.1"},
      {"v01.002.3", "v01.002.3"},
      {"0.4.0-rc-2", "v0.4.0-rc-2"},
      {"v1.2.3--", "v1.2.3--"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_version(c.text), c.normal) << c.text;
}

TEST(NormalizeVersion, RefusedForms) {
  // There must be exactly three runs of digits after at most one small "v". A dash needs something
  // after it, so "v1.2.3-" fails where "v1.2.3--" passes, and space inside the text is not trimmed
  // away.
  for (const char* text :
       {"V1.2.3", "v1.2", "v1.2.3.4", "v1.2.x", "v1.2.3-", "v1.2.3+build", "", "v", "v.1.2",
        "v1..2", "v1.2.", "v1.2.3-b\xc3\xa9ta", "v1.2.3-a b", "vv1.2.3", "v-1.2.3", "v1.2.3 x"}) {
    EXPECT_EQ(normalize_version(text), std::nullopt) << text;
  }
}

class PinFolder : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so root() is not reached with dir_
  // empty.
  void SetUp() override {
    auto made = temp::TempDir::create("tarnel-test-pin-");
    ASSERT_TRUE(made.has_value());
    dir_.emplace(std::move(*made));
  }
  const fs::path& root() const { return dir_->path(); }
  // Creates missing parent folders first, and writes in binary so that line endings reach the file
  // exactly as given.
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void git_init(const fs::path& repo) {
    fs::create_directories(repo);
    ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
  }
  // Counts direct children only, hidden ones included. The empty braces become a default iterator,
  // which marks the end.
  std::size_t entries(const fs::path& folder) const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
  }
  std::optional<temp::TempDir> dir_;
};

TEST_F(PinFolder, FindsTheNearestPinAboveAndReadsOnlyTheFirstLine) {
  // The later lines would give another version or none at all, so the expected v0.4.0 shows that
  // they are ignored.
  write(root() / "game" / ".tarnel-version", "v0.4.0\nv9.9.9\nanything\n");
  fs::path deep = root() / "game" / "a" / "b";
  fs::create_directories(deep);
  auto found = find_pin(deep);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (Pin{root() / "game" / ".tarnel-version", "v0.4.0"}));

  // This pin is one level nearer to the starting folder and must win over the one in game. Its
  // space and line ending are trimmed and the "v" added.
  write(root() / "game" / "a" / ".tarnel-version", " 1.0.0\r\n");
  EXPECT_EQ(find_pin(deep)->value().version, "v1.0.0");
}

// Finding nothing is a success that holds no pin, which callers can tell apart from a pin that is
// there but unusable.
TEST_F(PinFolder, NoPinUpToTheRootIsNotAnError) {
  auto found = find_pin(root());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::nullopt);
}

TEST_F(PinFolder, PinThatNamesNoVersionIsRefused) {
  // The second text is split in two because a hex escape takes in every hex digit after it, so the
  // "1" would otherwise become part of the escape. The empty file counts as a bad pin, not as no
  // pin.
  for (std::string_view text : {std::string_view("latest\n"),
                                std::string_view("\xff\xfe"
                                                 "1.2.3"),
                                std::string_view("")}) {
    write(root() / ".tarnel-version", text);
    auto found = find_pin(root());
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message(),
              (root() / ".tarnel-version").string() + " does not name a Tarnel version.");
    EXPECT_EQ(found.error().hints(),
              std::vector<std::string>{
                  "It should hold one line such as v0.4.0. Fix it, or run: tarnel pin"});
    EXPECT_EQ(found.error().kind(), ErrorKind::Ordinary);
  }
}

TEST_F(PinFolder, UnreadablePinIsAnIoError) {
  // A folder under the pin's name exists but cannot be read as a file, which gives a different
  // error kind from a readable pin with bad text.
  fs::create_directories(root() / ".tarnel-version");
  auto found = find_pin(root());
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind(), ErrorKind::Broken);
}

TEST_F(PinFolder, WritesAtTheGitTopLevelFromASubfolder) {
  fs::path repo = root() / "repo";
  git_init(repo);
  fs::path sub = repo / "assets" / "levels";
  fs::create_directories(sub);

  auto written = write_pin(sub, "1.2.3", "0.9.0", nullptr);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(written->version, "v1.2.3");
  // Compares the files themselves, not their spelling, since git may report the same folder
  // through another path, for example with links resolved.
  EXPECT_TRUE(fs::equivalent(written->path, repo / ".tarnel-version"));
  EXPECT_EQ(testing::read_file_text(repo / ".tarnel-version"), "v1.2.3\n");

  // With no version asked for, the third argument is used instead. It gets its "v" like any other
  // and replaces the pin written before.
  auto defaulted = write_pin(sub, std::nullopt, "0.9.0", nullptr);
  ASSERT_TRUE(defaulted.has_value());
  EXPECT_EQ(testing::read_file_text(repo / ".tarnel-version"), "v0.9.0\n");
  EXPECT_EQ(entries(repo), 3u);  // .git, assets and the pin: no temporary file left behind

  auto read_back = find_pin(sub);
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(read_back->value().version, "v0.9.0");
}

TEST_F(PinFolder, HostedGameTakesThePinWithoutAskingGit) {
  fs::path game = root() / "hosted";
  fs::path sub = game / "scenes";
  fs::create_directories(sub);
  fs::path asked;
  // The game folder is no git repository, so the write can only succeed by using the folder this
  // function returns. It must be asked about the folder the caller started in.
  auto written = write_pin(sub, "v2.0.0-rc.1", "0.9.0", [&](const fs::path& from) {
    asked = from;
    return std::optional<fs::path>(game);
  });
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(asked, sub);
  EXPECT_EQ(written->path, game / ".tarnel-version");
  EXPECT_EQ(testing::read_file_text(game / ".tarnel-version"), "v2.0.0-rc.1\n");
}

TEST_F(PinFolder, RefusalsOfWritePin) {
  // This folder is not a git project either, yet the error is about the version, so the text is
  // checked before a place is looked for.
  auto bad = write_pin(root(), "v1.2", "0.9.0", nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "\"v1.2\" is not a Tarnel version.");
  EXPECT_EQ(bad.error().hints(), std::vector<std::string>{"Use the form v0.4.0."});
  EXPECT_EQ(bad.error().kind(), ErrorKind::Ordinary);

  auto not_git = write_pin(root(), "v1.2.3", "0.9.0", nullptr);
  ASSERT_FALSE(not_git.has_value());
  EXPECT_EQ(not_git.error().message(),
            "This folder is not a git project, so there is nowhere to record a version.");
  EXPECT_EQ(not_git.error().hints(),
            std::vector<std::string>{"Run Tarnel from inside your game's project folder."});
  EXPECT_EQ(not_git.error().kind(), ErrorKind::Ordinary);
  EXPECT_FALSE(fs::exists(root() / ".tarnel-version"));

  // An empty starting folder is an error of the Broken kind, unlike the two refusals above, which
  // a user can put right.
  auto empty = write_pin("", "v1.2.3", "0.9.0", nullptr);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), ErrorKind::Broken);
}

TEST_F(PinFolder, FailedWriteLeavesNoTemporaryFile) {
  fs::path game = root() / "hosted";
  write(game / ".tarnel-version" / "in-the-way", "x");  // a folder cannot be renamed over
  auto hosted = [&](const fs::path&) { return std::optional<fs::path>(game); };
  auto written = write_pin(game, "v2.0.0", "0.9.0", hosted);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), ErrorKind::Broken);
  // The one entry left is the blocking folder itself, so anything written on the way to the failed
  // rename has been removed.
  EXPECT_EQ(entries(game), 1u);
}

}  // namespace
}  // namespace tarnel::pin
