// How a lay uses the store's whole-file cache. On a volume that clones, a
// file the cache holds is cloned from it, and one it lacks is written into
// the folder once and a clone of it kept in the cache after the lay, so that
// laying the same content again writes no bytes; on one that cannot, the
// cache is left alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ossel/blocks.h"
#include "ossel/content.h"
#include "ossel/head.h"
#include "ossel/lay/moving.h"
#include "ossel/ossel.h"
#include "ossel/lay/put_files.h"
#include "platform/clone.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "support/mounted_volume.h"
#include "support/sample_data.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "tree/prolly_tree.h"
#include "workspace/journal/journal.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::SampleKind;

struct Sample {
  std::string path;
  platform::Bytes bytes;
  bool executable;
};

// One-chunk files of several sizes, an executable among them, an empty
// file, and one big enough to be held as a file map.
std::vector<Sample> samples() {
  return {
      {"tiny.txt", tarnel::testing::sample_bytes(SampleKind::Text, 10, 1), false},
      {"notes/readme.txt", tarnel::testing::sample_bytes(SampleKind::Text, 3000, 2), false},
      {"tools/run.sh", tarnel::testing::sample_bytes(SampleKind::Text, 700, 3), true},
      {"art/icon.png", tarnel::testing::sample_bytes(SampleKind::Random, 12000, 4), false},
      {"art/empty.bin", {}, false},
      {"art/level.bin", tarnel::testing::sample_bytes(SampleKind::Random, 1048576 + 4096, 5), false},
  };
}

void write_bytes(const fs::path& file, const platform::Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << file;
}

// The physical place of the file's first extent, as the volume maps it.
std::optional<std::uint64_t> first_block_of(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<char> buffer(sizeof(fiemap) + sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 1;
  const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1;
  ::close(fd);
  if (!mapped) return std::nullopt;
  return map->fm_extents[0].fe_physical;
}

// A hosted folder `game` under `root`, its home (and so its store) beside
// it, holding a version of the samples; laid into again and again from
// empty.
class GameOn {
 public:
  explicit GameOn(const fs::path& root, std::vector<Sample> laid = samples())
      : samples_(std::move(laid)), folder_(root / "game") {
    env_.set("TARNEL_HOME", (root / "home").string());
    env_.unset("TARNEL_TOLVA_LINK");
    fs::create_directories(folder_ / ".tarnel");
    const auto game = tolva_client::Address::parse("tarnel://tolva.example/team/game");
    EXPECT_TRUE(write_head(folder_, *game));
    auto opened = Ossel::open(folder_);
    EXPECT_TRUE(opened) << opened.error();
    handle_.emplace(std::move(*opened));
    Blocks blocks(*handle_);
    empty_ = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();

    std::vector<std::string> paths;
    for (const Sample& sample : samples_) {
      fs::create_directories((folder_ / sample.path).parent_path());
      write_bytes(folder_ / sample.path, sample.bytes);
      paths.push_back(sample.path);
    }
    std::map<std::string, std::optional<cas::FileSpec>> entries;
    auto stored = content::store_files(*handle_, paths);
    EXPECT_TRUE(stored) << stored.error();
    for (auto& file : stored.value_or(std::vector<content::StoredFile>{})) {
      if (file.path == "tools/run.sh") file.spec.mode = cas::kModeExecutable;
      specs_[file.path] = file.spec;
      entries[file.path] = file.spec;
    }
    version_ = content::write_entries(*handle_, empty_, entries, {}).value();
  }

  const fs::path& folder() const { return folder_; }
  const cas::FileSpec& spec(const std::string& path) const { return specs_.at(path); }
  Ossel& handle() { return *handle_; }

  // Empties the folder but for its state and lays the version into it.
  void lay_into_empty() {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename() != ".tarnel") fs::remove_all(entry.path());
    }
    workspace::journal::Journal journal(folder_, empty_);
    journal = handle_->with_ignored(std::move(journal));
    auto laid = handle_->lay(journal, version_, {}, FetchProgress());
    ASSERT_TRUE(laid) << laid.error();
    Moving::clear(*handle_);
  }

  // Every file laid holds its bytes, with the permissions of its mode.
  void expect_laid_whole() const {
    for (const Sample& sample : samples_) {
      auto bytes = platform::read_file(folder_ / sample.path);
      ASSERT_TRUE(bytes) << sample.path;
      EXPECT_EQ(platform::Bytes(bytes->begin(), bytes->end()), sample.bytes) << sample.path;
      EXPECT_EQ(platform::status_no_follow(folder_ / sample.path)->permissions,
                sample.executable ? 0755u : 0644u)
          << sample.path;
    }
  }

  // The temporary files left in the state folder and in the store's cache.
  std::vector<fs::path> temp_files_left(const fs::path& root) const {
    std::vector<fs::path> left;
    for (const fs::path& folder : {folder_ / ".tarnel", root / "home"}) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") left.push_back(entry.path());
      }
    }
    return left;
  }

 private:
  std::vector<Sample> samples_;
  tarnel::testing::ScopedEnv env_;
  fs::path folder_;
  std::optional<Ossel> handle_;
  cas::Hash32 empty_;
  cas::Hash32 version_;
  std::map<std::string, cas::FileSpec> specs_;
};

// The files of the store's cache, temporary ones aside.
std::vector<fs::path> cached_files(const fs::path& root) {
  std::vector<fs::path> found;
  const fs::path cache = root / "home" / "cas" / "files";
  if (!fs::exists(cache)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(cache)) {
    if (entry.is_regular_file() && entry.path().extension() != ".tmp") found.push_back(entry.path());
  }
  return found;
}

bool worth_caching(const Sample& sample) {
  return sample.bytes.size() >= kSmallestCachedFile;
}

// Each cached sample's laid file and the cache's copy start at one block.
void expect_laid_files_share_the_caches_blocks(GameOn& game, Store& store) {
  for (const Sample& sample : samples()) {
    if (!worth_caching(sample)) continue;
    const fs::path laid = game.folder() / sample.path;
    EXPECT_TRUE(tarnel::testing::extents_are_shared(laid)) << sample.path;
    auto cached = store.whole_file(game.spec(sample.path));
    ASSERT_TRUE(cached) << cached.error();
    const auto block = first_block_of(laid);
    ASSERT_TRUE(block) << sample.path;
    EXPECT_EQ(block, first_block_of(*cached)) << sample.path << " is not a clone of the cache's copy";
  }
}

TEST(ClonedLay, OnAVolumeThatClonesTheFirstLayKeepsItsFilesInTheCacheAndALayAgainClonesThem) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  GameOn game(volume->path());
  ASSERT_FALSE(game.spec("art/icon.png").mapped) << "the samples must hold files of one chunk";
  ASSERT_TRUE(game.spec("art/level.bin").mapped) << "and a file map";
  auto store = game.handle().quick().value();

  game.lay_into_empty();
  game.expect_laid_whole();
  std::size_t cached = 0;
  for (const Sample& sample : samples()) cached += worth_caching(sample) ? 1 : 0;
  EXPECT_EQ(cached_files(volume->path()).size(), cached) << "small files are not worth a copy";
  expect_laid_files_share_the_caches_blocks(game, *store);

  game.lay_into_empty();
  game.expect_laid_whole();
  expect_laid_files_share_the_caches_blocks(game, *store);
  EXPECT_FALSE(store->clones_fail());
  EXPECT_EQ(game.temp_files_left(volume->path()), std::vector<fs::path>());
}

// Files in the cache are opened ahead of their turn on several threads,
// each thread ahead in its own part of the list and then helping with the
// others': every file must get its own copy, and one without a copy its
// own bytes from the packs.
TEST(ClonedLay, ALayOfManyFilesOnlySomeOfThemCachedGivesEachFileItsOwnBytes) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  std::vector<Sample> many;
  for (std::uint64_t i = 0; i < 150; ++i) {
    many.push_back({"art/" + std::to_string(i % 3) + "/file-" + std::to_string(i) + ".bin",
                    tarnel::testing::sample_bytes(SampleKind::Random, 4096 + 97 * i, 100 + i),
                    false});
  }
  GameOn game(volume->path(), many);
  auto store = game.handle().quick().value();
  game.lay_into_empty();
  ASSERT_EQ(cached_files(volume->path()).size(), many.size());
  for (std::size_t i = 0; i < many.size(); i += 2)
    fs::remove(store->whole_file(game.spec(many[i].path)).value());

  game.lay_into_empty();
  game.expect_laid_whole();
  for (std::size_t i = 1; i < many.size(); i += 2) {
    const fs::path laid = game.folder() / many[i].path;
    EXPECT_EQ(first_block_of(laid), first_block_of(store->whole_file(game.spec(many[i].path)).value()))
        << many[i].path << " is not a clone of its own copy";
  }
  EXPECT_EQ(cached_files(volume->path()).size(), many.size()) << "the files written are kept again";
}

// The files kept after a first lay are shared out among the threads that
// clone them into the cache by the cache's folders: with fewer files than
// threads, or ids falling unevenly among them, each file still gets its
// copy, and its laid file shares the copy's blocks.
TEST(ClonedLay, AFirstLayKeepsEachFileInTheCacheHoweverFewTheFiles) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  for (const std::size_t count : {1u, 2u, 3u, 5u, 11u}) {
    SCOPED_TRACE(count);
    std::vector<Sample> few;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t seed = 700 + count * 16 + i;
      few.push_back({"art/file-" + std::to_string(i) + ".bin",
                     tarnel::testing::sample_bytes(SampleKind::Random, 8192 + 31 * i, seed),
                     false});
    }
    const fs::path root = volume->path() / ("of-" + std::to_string(count));
    GameOn game(root, few);
    auto store = game.handle().quick().value();
    game.lay_into_empty();
    game.expect_laid_whole();
    EXPECT_EQ(cached_files(root).size(), count);
    for (const Sample& sample : few) {
      auto cached = store->whole_file(game.spec(sample.path));
      ASSERT_TRUE(cached) << cached.error();
      EXPECT_EQ(first_block_of(game.folder() / sample.path), first_block_of(*cached))
          << sample.path;
    }
  }
}

// Files are kept in the cache while later ones are still being laid: a
// content laid at several paths gets one copy, which every one of its
// files then shares, and each file keeps its own bytes.
TEST(ClonedLay, AContentLaidAtSeveralPathsIsKeptOnce) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  constexpr std::uint64_t kContents = 40;
  std::vector<Sample> shared;
  for (std::uint64_t i = 0; i < 3 * kContents; ++i) {
    const std::uint64_t content = i % kContents;
    shared.push_back({"art/" + std::to_string(i / kContents) + "/file-" + std::to_string(i) + ".bin",
                      tarnel::testing::sample_bytes(SampleKind::Random, 4096 + 211 * content,
                                                    900 + content),
                      false});
  }
  GameOn game(volume->path(), shared);
  auto store = game.handle().quick().value();
  game.lay_into_empty();
  game.expect_laid_whole();
  EXPECT_EQ(cached_files(volume->path()).size(), kContents);

  game.lay_into_empty();
  game.expect_laid_whole();
  for (const Sample& sample : shared) {
    auto cached = store->whole_file(game.spec(sample.path));
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_EQ(first_block_of(game.folder() / sample.path), first_block_of(*cached)) << sample.path;
  }
  EXPECT_EQ(game.temp_files_left(volume->path()), std::vector<fs::path>());
}

// A copy in the cache that is not as long as the file is never cloned: the
// file is written from the packs instead.
TEST(ClonedLay, ACachedCopyOfAnotherLengthIsPassedBy) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  GameOn game(volume->path());
  game.lay_into_empty();
  const std::vector<fs::path> cached = cached_files(volume->path());
  ASSERT_FALSE(cached.empty());
  for (const fs::path& copy : cached) fs::resize_file(copy, 100);
  game.lay_into_empty();
  game.expect_laid_whole();
}

Store::LaidAs as_laid(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return {static_cast<std::uint64_t>(info.st_ino),
          platform::saturating_ns(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
          static_cast<std::uint64_t>(info.st_size)};
}

// The cache's copy is a clone of the laid file: one changed since it was
// laid holds other bytes than its id says, and would be laid again and
// again as that content.
TEST(ClonedLay, OnlyAFileStillAsItWasLaidIsKeptInTheCache) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  const std::string path = "art/level.bin";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool kept;
  };
  const platform::Bytes other = tarnel::testing::sample_bytes(SampleKind::Random, 1048576 + 4096, 9);
  const std::vector<Case> cases = {
      {"written over with other bytes", [&](const fs::path& file) { write_bytes(file, other); }, false},
      {"replaced by another file",
       [&](const fs::path& file) {
         write_bytes(file.string() + ".new", other);
         fs::rename(file.string() + ".new", file);
       },
       false},
      {"made longer",
       [](const fs::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << 'x'; },
       false},
      {"removed", [](const fs::path& file) { fs::remove(file); }, false},
      {"left as laid", [](const fs::path&) {}, true},
  };
  GameOn game(volume->path());
  auto store = game.handle().quick().value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game.lay_into_empty();
    fs::remove_all(volume->path() / "home" / "cas" / "files");
    const fs::path laid = game.folder() / path;
    const Store::LaidAs stamp = as_laid(laid);
    c.change(laid);
    auto kept = store->keep_in_cache(game.spec(path), laid, stamp);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, c.kept);
    EXPECT_EQ(cached_files(volume->path()).size(), c.kept ? 1u : 0u);
    EXPECT_FALSE(store->clones_fail());
  }
  // The last case kept its copy, which is not replaced by another clone: the files laid from it
  // keep sharing its blocks.
  const fs::path laid = game.folder() / path;
  auto again = store->keep_in_cache(game.spec(path), laid, as_laid(laid));
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
}

// Whether a file under `folder` clones beside itself.
bool clones_in(const fs::path& folder) {
  write_bytes(folder / "probe", platform::Bytes(4096, std::uint8_t{'x'}));
  const bool cloned = platform::clone_regular_file(folder / "probe", folder / "probe-clone").has_value();
  fs::remove(folder / "probe");
  fs::remove(folder / "probe-clone");
  return cloned;
}

TEST(ClonedLay, OnAVolumeThatCannotCloneNothingIsCached) {
  tarnel::testing::ScratchFolder scratch;
  if (clones_in(scratch.path())) GTEST_SKIP() << "the test's own folder is on a volume that clones";
  GameOn game(scratch.path());
  game.lay_into_empty();
  game.lay_into_empty();
  game.expect_laid_whole();
  EXPECT_EQ(cached_files(scratch.path()), std::vector<fs::path>());
  EXPECT_EQ(game.temp_files_left(scratch.path()), std::vector<fs::path>());
}

}  // namespace
}  // namespace tarnel::ossel
