/*
 * Checks how the files of a version are stored, written into its tree and read back. Most tests
 * follow one path: a file is written to A's folder, store_files turns it into a spec, and
 * write_entries or the tree itself places that spec under a path, giving a new root. The readers
 * are then asked about that root. Earlier roots stay readable, which is what lets two versions be
 * compared.
 */
#include "ossel/content.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ossel/blocks.h"
#include "ossel/ossel.h"
#include "ossel/two_computers.h"
#include "support/sample_data.h"
#include "tree/merge3.h"
#include "tree/prolly_tree.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::SampleKind;
using testing::TwoComputers;
using tree::conflict::EntryValue;

platform::Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Opens computer A and keeps the root of an empty tree, on which the tests build their versions.
class Content : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TEAM(computers_);
    a_.emplace(computers_.open_on(computers_.team.a));
    empty_ = TwoComputers::empty_tree(*a_);
  }
  Ossel& a() { return *a_; }
  // Expects one regular file: store_files leaves out anything else, and at(0) would then throw.
  cas::FileSpec stored(const std::string& path, std::string_view text) {
    computers_.scratch.write(fs::path("a-game") / path, text);
    return content::store_files(a(), std::vector<std::string>{path}).value().at(0).spec;
  }

  TwoComputers computers_;
  std::optional<Ossel> a_;
  cas::Hash32 empty_;
};

TEST_F(Content, WrittenEntriesReadBackAndRemovalsRemove) {
  const cas::FileSpec one = stored("a.txt", "one");
  const cas::FileSpec two = stored("dir/b.txt", "two");
  const cas::Hash32 first =
      content::write_entries(a(), empty_, {{"a.txt", one}, {"dir/b.txt", two}}, {}).value();
  EXPECT_EQ(content::file_at(a(), first, "a.txt").value(), one);
  EXPECT_EQ(content::file_at(a(), first, "missing").value(), std::nullopt);
  const auto all = content::files_under(a(), first).value();
  ASSERT_EQ(all.size(), 2u);
  // Entries come in the order of their paths, so dir/b.txt follows a.txt.
  EXPECT_EQ(all[1], (std::pair<std::string, EntryValue>{"dir/b.txt", EntryValue::file(two)}));

  // A path without a spec is a removal. The root called first is not changed by it, so both
  // versions can be compared below.
  const cas::Hash32 second =
      content::write_entries(a(), first, {{"a.txt", std::nullopt}}, {}).value();
  EXPECT_EQ(content::entry_at(a(), second, "a.txt").value(), std::nullopt);
  const auto changed = a().differences(first, second).value();
  ASSERT_EQ(changed.size(), 1u);
  // The middle value is the entry before and the last one the entry after; an empty last value
  // tells of a removal.
  EXPECT_EQ(changed[0], (Difference{"a.txt", EntryValue::file(one), std::nullopt}));
  EXPECT_TRUE(a().differences(second, second).value().empty());
}

// A clash record with sides that agree is written as the one file; sides
// changed two ways are written as the clash of the three.
TEST_F(Content, ClashRecordsAreMergedIntoOneEntry) {
  const cas::FileSpec base = stored("base.txt", "base");
  const cas::FileSpec mine = stored("mine.txt", "mine");
  const cas::FileSpec theirs = stored("theirs.txt", "theirs");
  // Each row gives the three sides and the one file expected from them. A side equal to the base
  // gives way to the other, equal sides count once, and a removal on one side wins over an
  // unchanged file on the other.
  const struct {
    std::optional<cas::FileSpec> base, mine, theirs;
    std::optional<cas::FileSpec> written;
  } cases[] = {
      {base, mine, base, mine},
      {base, base, theirs, theirs},
      {base, mine, mine, mine},
      {base, std::nullopt, base, std::nullopt},
      {std::nullopt, mine, std::nullopt, mine},
  };
  for (const auto& each : cases) {
    Clash clash{"c.txt", ClashKind::SameLines, each.base, each.mine, each.theirs,
                false,   std::nullopt,         {}};
    // The same call also names c.txt as a plain entry holding the base, and the result of the
    // clash must win over it. In the fourth row that means no file is left.
    const cas::Hash32 root =
        content::write_entries(a(), empty_, {{"c.txt", base}}, std::span(&clash, 1)).value();
    EXPECT_EQ(content::file_at(a(), root, "c.txt").value(), each.written);
  }
  Clash both{"c.txt", ClashKind::SameLines, base, mine, theirs, false, std::nullopt, {}};
  const cas::Hash32 root = content::write_entries(a(), empty_, {}, std::span(&both, 1)).value();
  EXPECT_EQ(content::entry_at(a(), root, "c.txt").value(),
            *tree::conflict::merge_values(EntryValue::file(base), EntryValue::file(mine),
                                          EntryValue::file(theirs))
                 .value());
}

// Keys that could name a place outside the game, or the folders kept out of
// every game, are passed over wherever a version is read.
TEST_F(Content, UnsafeKeysNeverReachACaller) {
  const cas::FileSpec spec = stored("ok.txt", "ok");
  const platform::Bytes value = EntryValue::file(spec).encode();
  std::vector<tree::Change> changes;
  // Every key carries the same valid value, so only the key can be the reason an entry is passed
  // over. The list covers steps upwards, empty parts, an absolute path, a slash at the end and the
  // reserved folders in several spellings.
  for (std::string_view key : {"ok.txt", "a/../b", "a//b", "/abs", ".git/config", "x/.Tarnel/head",
                               ".GIT", "GIT~1/x", "trail/"}) {
    changes.push_back({bytes_of(key), value});
  }
  // The keys are written through the tree itself, to test the readers and not the checks of a
  // writer.
  Blocks blocks(a());
  const cas::Hash32 root =
      tree::ProllyTree(blocks, tree::kTreeLayout).mutate(empty_, changes).value();
  const auto files = content::files_under(a(), root).value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, "ok.txt");
  // Comparing with the empty tree would list every key, so the differences need the same filter as
  // the listing.
  const auto differences = a().differences(empty_, root).value();
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].path, "ok.txt");
}

TEST_F(Content, APathInClashHasAnEntryButNoFile) {
  const cas::FileSpec mine = stored("mine.txt", "mine");
  const cas::FileSpec theirs = stored("theirs.txt", "theirs");
  // With no base and two different files neither side can give way, so the merged value keeps both
  // as a clash.
  const EntryValue clash =
      *tree::conflict::merge_values(std::nullopt, EntryValue::file(mine), EntryValue::file(theirs))
           .value();
  ASSERT_TRUE(clash.is_clash());
  Blocks blocks(a());
  std::vector<tree::Change> changes = {{bytes_of("c.txt"), clash.encode()}};
  const cas::Hash32 root =
      tree::ProllyTree(blocks, tree::kTreeLayout).mutate(empty_, changes).value();
  // This is the same answer as for a path that does not exist. A caller that must tell the two
  // apart has to ask entry_at.
  EXPECT_EQ(content::file_at(a(), root, "c.txt").value(), std::nullopt);
  EXPECT_EQ(content::entry_at(a(), root, "c.txt").value(), clash);
}

TEST_F(Content, StoresOnlyRegularFilesWithTheirModeAndStamp) {
  computers_.scratch.write("a-game/run.sh", "#!/bin/sh\n");
  ::chmod((a().folder() / "run.sh").c_str(), 0755);
  computers_.scratch.write("a-game/level.tscn", "[gd_scene]\n");
  computers_.scratch.make_folder("a-game/folder");
  // The link points at a regular file beside it, so it is left out for being a link and not for a
  // missing target.
  fs::create_symlink("run.sh", a().folder() / "link");
  const std::vector<std::string> paths = {"run.sh", "missing.txt", "folder", "link", "level.tscn"};
  const auto files = content::store_files(a(), paths).value();
  // The other three paths are passed over without an error, and the files that remain keep the
  // order in which they were asked for.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "run.sh");
  EXPECT_EQ(files[0].spec.mode, cas::kModeExecutable);
  EXPECT_EQ(files[1].spec.mode, cas::kModePlain);
  EXPECT_EQ(files[1].spec.scene, 3);
  EXPECT_EQ(files[1].stamp, workspace::journal::Stamp::of(
                                *platform::status_no_follow(a().folder() / "level.tscn")));
  // Both ways of getting a spec must agree, or a file that nobody touched would seem to differ
  // from its stored version.
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(a().spec_of_file(files[i].path).value(), files[i].spec);
  }
  for (const char* path : {"missing.txt", "folder", "link"})
    EXPECT_EQ(a().spec_of_file(path).value(), std::nullopt);
}

TEST_F(Content, ReadsStoredFilesWholeAndRefusesHugeOnesBeforeFetching) {
  // At 3 MiB the file is stored through a map, so reading it whole has to join its pieces again.
  const platform::Bytes big = tarnel::testing::sample_bytes(SampleKind::Mixed, 3 << 20, 4);
  computers_.scratch.write("a-game/big.bin", big);
  const cas::FileSpec spec =
      content::store_files(a(), std::vector<std::string>{"big.bin"}).value().at(0).spec;
  ASSERT_TRUE(spec.mapped);
  EXPECT_EQ(content::read_whole(a(), spec).value(), big);

  cas::FileSpec empty = spec;
  // The id still names the big file; the size of zero alone makes the result empty.
  empty.size = 0;
  EXPECT_TRUE(content::read_whole(a(), empty).value().empty());

  // Computer B holds none of this file, so reading it would need the server. That no request was
  // made shows that the size is checked before anything is fetched.
  Ossel b = computers_.open_on(computers_.team.b);
  cas::FileSpec huge = spec;
  // One byte above the limit is the smallest size that must be refused.
  huge.size = content::kMaxWholeFileLen + 1;
  auto refused = content::read_whole(b, huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "That file is too large to read whole.");
  EXPECT_TRUE(computers_.requests().empty());
}

}  // namespace
}  // namespace tarnel::ossel
