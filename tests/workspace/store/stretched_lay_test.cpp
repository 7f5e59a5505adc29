// Laying files whose chunks are written in stretches on several threads, on
// a volume where clones copy: the bytes, the names, and what a failure in
// one stretch leaves.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include "support/scratch_folder.h"
#include "workspace/store/store_helpers.h"
#include "workspace/store/stretched_lay.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tarnel::testing::paths_below;
using tarnel::testing::sample_bytes;
using tarnel::testing::SampleKind;
using tarnel::testing::ScratchFolder;

mode_t permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class StretchedLayTest : public StoreFixture {
 protected:
  // The first lay finds out that clones copy here; every later file is
  // written from the packs, in stretches.
  void SetUp() override {
    StoreFixture::SetUp();
    const Bytes trial = sample_bytes(SampleKind::Text, 5000, 99);
    auto laid = store->lay_file(add_bytes(*store, trial), folder / "trial");
    ASSERT_TRUE(laid.has_value()) << laid.error();
    if (!*laid) GTEST_SKIP() << "this scratch folder's file system clones";
    ASSERT_TRUE(store->clones_fail());
    fs::create_directories(game());
  }
  fs::path game() const { return folder / "game"; }

  // Flips a byte in the middle of the chunk's bytes where they lie as they
  // are in a pack (random content is stored raw): every read of it fails.
  void damage(const Bytes& content, const cas::ChunkRef& chunk, std::uint64_t at) {
    const Bytes wanted(content.begin() + static_cast<std::ptrdiff_t>(at),
                       content.begin() + static_cast<std::ptrdiff_t>(at + chunk.length));
    for (const auto& entry : fs::directory_iterator(root() / "packs")) {
      Bytes pack = tarnel::testing::read_file_bytes(entry.path());
      auto found = std::search(pack.begin(), pack.end(), wanted.begin(), wanted.end());
      if (found == pack.end()) continue;
      found[chunk.length / 2] ^= 0x5A;
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
      folder.write(fs::relative(entry.path(), folder.path()), pack);
      return;
    }
    ADD_FAILURE() << "no pack holds the chunk as it is";
  }
};

// Lengths about the stretch's, a file whose content another file has too,
// and more files than the threads keep open, among them empty ones.
TEST_F(StretchedLayTest, EveryFileIsLaidWholeWithoutWriteBitsAndNothingBeside) {
  struct Case {
    std::string name;
    Bytes content;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one chunk", sample_bytes(SampleKind::Text, 3000, 1)},
      {"a stretch less one", sample_bytes(SampleKind::Mixed, kStretchLen - 1, 2)},
      {"a stretch", sample_bytes(SampleKind::Random, kStretchLen, 3)},
      {"a stretch and one", sample_bytes(SampleKind::Mixed, kStretchLen + 1, 4)},
      {"three stretches", sample_bytes(SampleKind::Mixed, 2 * kStretchLen + 777777, 5)},
      {"the same again", sample_bytes(SampleKind::Mixed, 2 * kStretchLen + 777777, 5)},
  };
  for (int i = 0; i < 12; ++i)
    cases.push_back(
        {"small " + std::to_string(i), sample_bytes(SampleKind::Binary, 100 * i, 10 + i)});
  std::vector<Laying> laying;
  for (const Case& c : cases) laying.push_back({add_bytes(*store, c.content), game() / c.name});

  const auto outcomes = store->lay_files(laying, 3);
  ASSERT_EQ(outcomes.size(), cases.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(outcomes[i].has_value()) << c.name << ": " << outcomes[i].error();
    EXPECT_TRUE(*outcomes[i]) << c.name << " was written, not cloned";
    EXPECT_TRUE(tarnel::testing::read_file_bytes(game() / c.name) == c.content) << c.name;
    EXPECT_EQ(permissions(game() / c.name) & 0222, 0u) << c.name;
    names.insert(c.name);
  }
  EXPECT_EQ(paths_below(game()), names);
}

// A fault in a later stretch is found before one in an earlier stretch
// (the later stretch's faulty chunk is near its start, the earlier's is
// its last): the file's error is still the one a reader from the start meets.
TEST_F(StretchedLayTest, AFailureLeavesNoFileAndGivesTheFirstFaultInFileOrder) {
  const Bytes big = sample_bytes(SampleKind::Random, 3 * kStretchLen + 5000, 7);
  const cas::FileSpec spec = add_bytes(*store, big);
  auto chunks = store->file_chunks(spec);
  ASSERT_TRUE(chunks.has_value());
  // The last chunk of the first stretch, and one early in the third.
  std::uint64_t at = 0;
  std::optional<std::pair<std::size_t, std::uint64_t>> early;
  std::optional<std::pair<std::size_t, std::uint64_t>> late;
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const std::uint64_t end = at + (*chunks)[i].length;
    if (!early && end >= kStretchLen) early = {i, at};
    if (!late && at >= 2 * kStretchLen + kStretchLen / 4) late = {i, at};
    at = end;
  }
  ASSERT_TRUE(early && late);
  damage(big, (*chunks)[early->first], early->second);
  damage(big, (*chunks)[late->first], late->second);

  const Bytes neighbour = sample_bytes(SampleKind::Mixed, 2 * kStretchLen, 8);
  const cas::FileSpec good = add_bytes(*store, neighbour);
  ScratchFolder::write_file(game() / "taken", "mine");
  ASSERT_EQ(::symlink("nowhere", (game() / "a link").c_str()), 0);
  const Bytes never_added = sample_bytes(SampleKind::Random, 5000, 9);
  cas::FileSpec not_stored;
  not_stored.id = cas::packframe::chunk_id(never_added);
  not_stored.size = never_added.size();

  struct Case {
    const char* name;
    cas::FileSpec spec;
    std::function<void(const WorkspaceError&)> check;
  };
  const cas::Hash32 first_fault = (*chunks)[early->first].id;
  const Case cases[] = {
      {"damaged", spec,
       [&](const WorkspaceError& error) {
         EXPECT_EQ(error, WorkspaceError::chunk_nowhere(first_fault));
       }},
      {"taken", good,
       [](const WorkspaceError& error) { EXPECT_EQ(error.io, std::errc::file_exists); }},
      {"a link", good,
       [](const WorkspaceError& error) { EXPECT_EQ(error.io, std::errc::file_exists); }},
      {"not stored", not_stored,
       [&](const WorkspaceError& error) {
         EXPECT_EQ(error, WorkspaceError::chunk_nowhere(not_stored.id));
       }},
  };
  std::vector<Laying> laying;
  for (const Case& c : cases) laying.push_back({c.spec, game() / c.name});
  laying.push_back({good, game() / "good"});
  const auto outcomes = store->lay_files(laying, 4);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_FALSE(outcomes[i].has_value()) << cases[i].name << " was laid";
    cases[i].check(outcomes[i].error());
  }
  ASSERT_TRUE(outcomes.back().has_value()) << outcomes.back().error();
  EXPECT_TRUE(tarnel::testing::read_file_bytes(game() / "good") == neighbour);
  EXPECT_EQ(tarnel::testing::read_file_text(game() / "taken"), "mine");
  EXPECT_EQ(fs::read_symlink(game() / "a link"), "nowhere");
  EXPECT_EQ(paths_below(game()), (std::set<std::string>{"a link", "good", "taken"}));
}

}  // namespace
}  // namespace tarnel::workspace::store
