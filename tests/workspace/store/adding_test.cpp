// Adding content: batches of chunks and whole files.

#include "workspace/store/adding.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/bytes_pool.h"
#include "platform/unique_fd.h"
#include "support/mounted_volume.h"
#include "support/scratch_folder.h"
#include "workspace/store/store_helpers.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tarnel::testing::sample_bytes;
using tarnel::testing::SampleKind;
using tarnel::testing::ScratchFolder;
using AddingChunks = StoreFixture;
using AddingFiles = StoreFixture;

std::size_t files_under(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    count += entry.is_regular_file();
  return count;
}

TEST_F(AddingFiles, EmptyOneChunkAndMappedFilesAreNamedByTheirContent) {
  struct Case {
    const char* name;
    Bytes content;
    bool mapped;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"one chunk", sample_bytes(SampleKind::Text, 5000), false},
      {"two chunks or more", sample_bytes(SampleKind::Random, 400000), true},
      {"larger than the read buffer", sample_bytes(SampleKind::Mixed, 4 * 1048576 + 200000), true},
  };
  for (const Case& c : cases) {
    const std::size_t blocks_before = files_under(folder / "cas" / "blocks");
    Adding adding = store->adding();
    auto spec = adding.bytes(c.content, cas::kModePlain);
    ASSERT_TRUE(spec.has_value()) << c.name;
    auto written = std::move(adding).finish();
    ASSERT_TRUE(written.has_value()) << c.name;
    EXPECT_EQ(spec->size, c.content.size()) << c.name;
    EXPECT_EQ(spec->mapped, c.mapped) << c.name;
    EXPECT_EQ(spec->scene, 0) << c.name;
    EXPECT_FALSE(spec->recipe.has_value()) << c.name;
    EXPECT_EQ(files_under(folder / "cas" / "blocks") > blocks_before, c.mapped) << c.name;
    if (!c.mapped) {
      EXPECT_EQ(spec->id, cas::packframe::chunk_id(c.content)) << c.name;
    }
    EXPECT_EQ(read_back(*store, *spec).value_or(Bytes{1}), c.content) << c.name;
  }
  EXPECT_TRUE(store->missing(std::vector{cas::packframe::chunk_id({})})->size() == 1)
      << "the empty chunk is never written";
}

TEST_F(AddingFiles, RepeatsWithinABatchAndAcrossBatchesAreWrittenOnce) {
  auto content = sample_bytes(SampleKind::Random, 300000);
  Adding first = store->adding();
  auto a = first.bytes(content, cas::kModePlain);
  auto b = first.bytes(content, cas::kModePlain);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  auto chunks = store->file_chunks(*a);
  ASSERT_TRUE(chunks.has_value());
  EXPECT_EQ(std::move(first).finish().value_or(0), chunks->size());

  Adding second = store->adding();
  auto again = second.bytes(content, cas::kModePlain);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *a);
  EXPECT_EQ(std::move(second).finish().value_or(99), 0u);
  EXPECT_EQ(names_in(folder / "cas" / "packs").size(), 1u);

  EXPECT_EQ(store->batch(cas::packframe::Transform::Raw).finish().value_or(99), 0u)
      << "a batch without chunks writes nothing";
  EXPECT_EQ(names_in(folder / "cas" / "packs").size(), 1u);
}

TEST_F(AddingFiles, AnyExecuteBitMakesAnExecutable) {
  struct Case {
    mode_t bits;
    std::uint16_t mode;
  };
  const Case cases[] = {{0644, cas::kModePlain},
                        {0744, cas::kModeExecutable},
                        {0645, cas::kModeExecutable},
                        {0654, cas::kModeExecutable},
                        {0400, cas::kModePlain}};
  Adding adding = store->adding();
  for (const Case& c : cases) {
    folder.write("tool", "#!/bin/sh\n");
    ::chmod((folder / "tool").c_str(), c.bits);
    auto spec = adding.file(folder / "tool");
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->mode, c.mode) << std::oct << c.bits;
  }
  auto missing = adding.file(folder / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().io, std::errc::no_such_file_or_directory);
  ASSERT_TRUE(std::move(adding).finish().has_value());
}

TEST_F(AddingChunks, AFetchedChunkMustGiveItsExpectedId) {
  Batch batch = store->batch(cas::packframe::Transform::Raw);
  auto chunk = sample_bytes(SampleKind::Binary, 777);
  cas::Hash32 wrong = cas::packframe::chunk_id(chunk);
  wrong.bytes[5] ^= 0x10;
  auto refused = batch.add(wrong, chunk);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "chunk " + wrong.to_hex() + " is damaged: its bytes do not match its id");
  auto added = batch.add(cas::packframe::chunk_id(chunk), chunk);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(std::move(batch).finish().value_or(0), 1u);

  Batch empty = store->batch(cas::packframe::Transform::Raw);
  auto nothing = empty.add(std::nullopt, {});
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().to_string(), "a chunk cannot be 0 bytes long");
}

TEST_F(AddingChunks, AFullPackframeIsWrittenAndTheBatchGoesOnInANewOne) {
  Batch batch = store->batch(cas::packframe::Transform::Raw);
  const std::uint64_t count = cas::packframe::kMaxChunks + 3;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint8_t chunk[8];
    for (int k = 0; k < 8; ++k) chunk[k] = static_cast<std::uint8_t>(i >> (8 * k));
    ASSERT_TRUE(batch.add(std::nullopt, chunk).has_value()) << i;
  }
  EXPECT_EQ(batch.chunks_written(), cas::packframe::kMaxChunks);
  EXPECT_EQ(std::move(batch).finish().value_or(0), count);
  EXPECT_EQ(names_in(folder / "cas" / "packs").size(), 2u);
  EXPECT_EQ(names_in(folder / "cas" / "index").size(), 2u);
}

TEST_F(AddingChunks, AnIdenticalPackframeIsNotRewrittenButIndexedAgain) {
  auto chunk = sample_bytes(SampleKind::Random, 5000);
  Batch first = store->batch(cas::packframe::Transform::Raw);
  ASSERT_TRUE(first.add(std::nullopt, chunk).has_value());
  ASSERT_TRUE(std::move(first).finish().has_value());
  auto packs = names_in(folder / "cas" / "packs");
  auto segments = names_in(folder / "cas" / "index");
  ASSERT_EQ(packs.size(), 1u);
  ASSERT_EQ(segments.size(), 1u);
  const fs::path pack = folder / "cas" / "packs" / packs[0];
  const fs::path segment = folder / "cas" / "index" / segments[0];
  struct stat pack_before {};
  ::stat(pack.c_str(), &pack_before);

  // A store that does not know the chunk (as one whose segment was lost)
  // writes the same Packframe again, and its segment anew.
  fs::remove(segment);
  auto other = open_store(folder / "cas");
  ASSERT_TRUE(other);
  fs::remove(segment);
  ASSERT_TRUE(other->refresh().has_value());
  Batch second = other->batch(cas::packframe::Transform::Raw);
  ASSERT_TRUE(second.add(std::nullopt, chunk).has_value());
  ASSERT_TRUE(std::move(second).finish().has_value());
  struct stat pack_after {};
  ::stat(pack.c_str(), &pack_after);
  EXPECT_EQ(pack_after.st_ino, pack_before.st_ino);
  EXPECT_TRUE(fs::exists(segment));
}

// Batches that follow one another build their Packframes in the same
// memory: each hands it back to the pool once its last Packframe is in place.
TEST_F(AddingChunks, BatchesSharingAPoolBuildEachPackframeInTheMemoryOfTheOneBefore) {
  platform::BytesPool pool(1);
  const std::uint8_t* memory = nullptr;
  for (std::uint64_t round = 0; round < 3; ++round) {
    Batch batch = store->batch(cas::packframe::Transform::Raw);
    batch.share_memory(pool);
    EXPECT_EQ(pool.take().capacity(), 0u) << "round " << round << ": the batch left its memory";
    ASSERT_TRUE(batch.add(std::nullopt, sample_bytes(SampleKind::Random, 200000, 60 + round)));
    ASSERT_TRUE(std::move(batch).finish());
    Bytes kept = pool.take();
    ASSERT_GT(kept.capacity(), 200000u) << "round " << round << ": no memory came back";
    if (memory) {
      EXPECT_EQ(kept.data(), memory) << "round " << round;
    }
    memory = kept.data();
    pool.give(std::move(kept));
  }
  EXPECT_EQ(names_in(folder / "cas" / "packs").size(), 3u);
}

// A Packframe too large for the disk fails to write in the middle of an
// Adding, and the chunks it held are lost with it. Smaller writes still fit
// afterwards, so nothing but the batch itself can tell its callers that
// files it named earlier are gone.
TEST(AddingOnAFullDisk, AFailedPackframeWriteFailsEveryLaterAddAndTheFinish) {
  TARNEL_REQUIRE_SMALL_TMPFS(volume, 16 * 1048576);
  auto store = open_store(volume->path() / "cas");
  ASSERT_TRUE(store);
  const Bytes held = sample_bytes(SampleKind::Random, 200000, 1);
  add_bytes(*store, held);

  Adding adding = store->adding();
  std::optional<WorkspaceError> failure;
  const std::size_t file_len = 2 * 1048576;
  for (std::uint64_t i = 0; !failure; ++i) {
    ASSERT_LT(i * file_len, 2 * cas::packframe::kMaxWrittenLen) << "no write ever failed";
    auto spec = adding.bytes(sample_bytes(SampleKind::Random, file_len, 100 + i), cas::kModePlain);
    if (!spec) failure = spec.error();
  }
  EXPECT_EQ(failure->io, std::errc::no_space_on_device) << *failure;

  struct Later {
    const char* name;
    Bytes content;
  };
  const Later later[] = {
      {"a new file", sample_bytes(SampleKind::Random, 300000, 7)},
      {"an empty file", {}},
      {"a file the store holds already", held},
  };
  for (const Later& c : later) {
    auto spec = adding.bytes(c.content, cas::kModePlain);
    if (spec) {
      ADD_FAILURE() << c.name << " was reported stored";
      continue;
    }
    EXPECT_EQ(spec.error(), *failure) << c.name;
  }
  auto finished = std::move(adding).finish();
  ASSERT_FALSE(finished.has_value()) << "the batch reported success";
  EXPECT_EQ(finished.error(), *failure);
}

// A Packframe written behind fails on a disk with no room left, and the
// next file's map cannot be written either. The Packframe's thread is held
// where it looks for the same Packframe in place (a pipe stands there), so
// the map fails first; the file, every later one and the finish must still
// fail with the Packframe's error, as the file's chunks went into the batch
// that lost them.
TEST(AddingOnAFullDisk, AMapThatFailsWhileAPackframeIsWrittenBehindGivesThePackframesFailure) {
  TARNEL_REQUIRE_SMALL_TMPFS(volume, 1048576);
  auto store = open_store(volume->path() / "cas");
  ASSERT_TRUE(store);

  // Large chunks fill the Packframe, which goes to be written once the next
  // one does not fit; chunks alone need no map.
  std::vector<Bytes> chunks;
  cas::packframe::Writer same;
  for (std::uint64_t i = 0;; ++i) {
    chunks.push_back(sample_bytes(SampleKind::Random, cas::packframe::kMaxChunkLen, 50 + i));
    auto added = same.add(chunks.back(), cas::packframe::Transform::Raw);
    ASSERT_TRUE(added);
    if (added->status == cas::packframe::Writer::Status::Full) break;
  }
  const fs::path held = store->pack_path(std::move(same).finish().id);
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  volume->fill();

  Adding adding = store->adding();
  adding.set_workers(2);
  for (const Bytes& chunk : chunks) ASSERT_TRUE(adding.batch().add(std::nullopt, chunk));

  // Lets the Packframe's thread go on once the file is answered, or after a
  // while when the answer waits for that thread.
  std::mutex mutex;
  std::condition_variable answered;
  bool file_answered = false;
  std::thread release([&] {
    platform::UniqueFd pipe(::open(held.c_str(), O_WRONLY));
    std::unique_lock lock(mutex);
    answered.wait_for(lock, std::chrono::seconds(2), [&] { return file_answered; });
  });
  auto spec = adding.bytes(sample_bytes(SampleKind::Random, 400000, 9), cas::kModePlain);
  {
    std::lock_guard lock(mutex);
    file_answered = true;
  }
  answered.notify_all();
  release.join();

  ASSERT_FALSE(spec.has_value()) << "a file was reported stored on a full disk";
  EXPECT_EQ(spec.error().kind, WorkspaceErrorKind::Io) << spec.error();
  EXPECT_EQ(spec.error().io, std::errc::no_space_on_device) << spec.error();
  const auto intact = adding.batch().intact();
  ASSERT_FALSE(intact.has_value()) << "the batch kept no failure";
  EXPECT_EQ(intact.error(), spec.error());

  auto empty = adding.bytes({}, cas::kModePlain);
  ASSERT_FALSE(empty.has_value()) << "an empty file was reported stored";
  EXPECT_EQ(empty.error(), spec.error());
  auto finished = std::move(adding).finish();
  ASSERT_FALSE(finished.has_value()) << "the batch reported success";
  EXPECT_EQ(finished.error(), spec.error());
}

// A reader that fails after a first piece.
class FailingSource final : public ByteSource {
 public:
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
    if (calls_++ > 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    std::fill_n(into.begin(), 100, std::uint8_t{7});
    return 100;
  }

 private:
  int calls_ = 0;
};

TEST_F(AddingFiles, AFailingSourceEndsTheAddingWithItsError) {
  Adding adding = store->adding();
  FailingSource source;
  auto spec = adding.reader(source, cas::kModePlain);
  ASSERT_FALSE(spec.has_value());
  EXPECT_EQ(spec.error().io, std::errc::io_error);
  auto data = sample_bytes(SampleKind::Text, 1000);
  auto later = adding.bytes(data, cas::kModePlain);
  ASSERT_TRUE(later.has_value()) << "the same Adding goes on with the next file";
  ASSERT_TRUE(std::move(adding).finish().has_value());
  EXPECT_EQ(read_back(*store, *later).value_or(Bytes{}), data);
}

// Every file under the store's packs, index and blocks, by path, with its
// bytes: two stores that hold these alike were written alike.
std::map<std::string, Bytes> written_in(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const char* part : {"packs", "index", "blocks"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / part)) {
      if (!entry.is_regular_file()) continue;
      files[fs::relative(entry.path(), root).string()] =
          tarnel::testing::read_file_bytes(entry.path());
    }
  }
  return files;
}

std::string outcome_of(const WorkspaceResult<cas::FileSpec>& spec) {
  return spec ? cas::filespec_to_hex(*spec) : spec.error().to_string();
}

// Files of every kind an add meets, more than one Packframe of them, in an
// order where the same content comes back and files fail between good ones.
class AddingManyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    struct Made {
      const char* name;
      std::size_t size;
      std::uint64_t seed;
    };
    const Made made[] = {
        {"empty", 0, 1},
        {"small.txt", 3000, 2},
        {"over a piece.bin", 1048576 + 4097, 3},
        {"over the read buffer.bin", 4 * 1048576 + 70000, 4},
    };
    for (const Made& m : made) {
      folder.write(m.name, sample_bytes(SampleKind::Mixed, m.size, m.seed));
      paths.push_back(folder / m.name);
    }
    ::chmod((folder / "small.txt").c_str(), 0755);
    paths.push_back(folder / "not there");
    fs::create_directory(folder / "a folder");  // opens, and fails to read
    paths.push_back(folder / "a folder");
    // 24 files of 3 MiB: the first Packframe fills up midway.
    for (std::uint64_t i = 0; i < 24; ++i) {
      const std::string name = "big " + std::to_string(i);
      folder.write(name, sample_bytes(SampleKind::Random, 3 * 1048576 + i * 1001, 100 + i));
      paths.push_back(folder / name);
      if (i % 8 == 3) paths.push_back(folder / "over a piece.bin");
    }
    paths.push_back(folder / "small.txt");
  }

  // Adds every path into a fresh store at `root` on `workers` threads; gives
  // each file's outcome.
  std::vector<std::string> add_into(const fs::path& root, std::size_t workers) {
    auto store = open_store(root);
    EXPECT_TRUE(store);
    if (!store) return {};
    Adding adding = store->adding();
    adding.set_workers(workers);
    std::vector<std::string> outcomes;
    for (const auto& spec : adding.files(paths)) outcomes.push_back(outcome_of(spec));
    auto finished = std::move(adding).finish();
    outcomes.push_back(finished ? std::to_string(*finished) : finished.error().to_string());
    return outcomes;
  }

  ScratchFolder folder;
  std::vector<fs::path> paths;
};

TEST_F(AddingManyFiles, OnEveryCoreWritesWhatOneThreadWritesByteForByte) {
  const auto one = add_into(folder / "one", 1);
  ASSERT_EQ(one.size(), paths.size() + 1);
  EXPECT_NE(one[4].find(std::generic_category().message(ENOENT)), std::string::npos) << one[4];
  EXPECT_NE(one[5].find(std::generic_category().message(EISDIR)), std::string::npos) << one[5];
  const auto written_by_one = written_in(folder / "one");
  EXPECT_GE(names_in(folder / "one" / "packs").size(), 2u) << "more than one Packframe";

  for (std::size_t workers : {2, 8}) {
    const fs::path root = folder / ("workers " + std::to_string(workers));
    EXPECT_EQ(add_into(root, workers), one) << workers << " workers";
    EXPECT_TRUE(written_in(root) == written_by_one) << workers << " workers";
  }
}

// With Packframes written behind, the write that fails shows at a later file
// or only at the finish: no file after it is reported stored.
TEST(AddingOnAFullDisk, FilesAddedOnEveryCoreFailFromTheFailedWriteOn) {
  TARNEL_REQUIRE_SMALL_TMPFS(volume, 16 * 1048576);
  ScratchFolder folder;
  std::vector<fs::path> paths;
  const std::size_t file_len = 3 * 1048576;
  for (std::uint64_t i = 0; i * file_len < cas::packframe::kMaxWrittenLen + 8 * file_len; ++i) {
    paths.push_back(folder / std::to_string(i));
    folder.write(std::to_string(i), sample_bytes(SampleKind::Random, file_len, 300 + i));
  }
  auto store = open_store(volume->path() / "cas");
  ASSERT_TRUE(store);
  Adding adding = store->adding();
  adding.set_workers(4);
  const auto specs = adding.files(paths);
  auto finished = std::move(adding).finish();
  ASSERT_FALSE(finished.has_value()) << "the batch reported success";
  EXPECT_EQ(finished.error().io, std::errc::no_space_on_device) << finished.error();
  // Whether the failure shows before the finish depends on how soon the
  // write fails; from the first file it shows at, it shows at every file.
  auto failed = std::ranges::find_if(specs, [](const auto& spec) { return !spec.has_value(); });
  for (auto later = failed; later != specs.end(); ++later) {
    if (later->has_value()) {
      ADD_FAILURE() << "file " << (later - specs.begin()) << " was reported stored";
      continue;
    }
    EXPECT_EQ(later->error(), finished.error());
  }
}

}  // namespace
}  // namespace tarnel::workspace::store
