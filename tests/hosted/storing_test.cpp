#include "hosted/storing.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

#include "dewrap/containers.h"
#include "dewrap/deflate.h"
#include "dewrap/zstd.h"
#include "hosted/hashing.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"
#include "workspace/store/store.h"

namespace tarnel::hosted {
namespace {

namespace fs = std::filesystem;
using Bytes = platform::Bytes;
using testing::SampleKind;

platform::UniqueFd open_file(const fs::path& path) {
  platform::UniqueFd fd(platform::open_retrying(path, O_RDONLY));
  EXPECT_TRUE(fd.valid()) << path;
  return fd;
}

// Files made by real tools, and whether storing them unwraps them.
struct Made {
  const char* name;
  const char* shell;  // makes `name` in the folder
  bool unwrapped;
};

const Made kMade[] = {
    {"empty.txt", ": > empty.txt", false},
    {"notes.txt", "cp text.txt notes.txt", false},
    {"big.bin", "cat text.txt mixed.bin text.txt mixed.bin > big.bin", false},
    {"stored.zip", "zip -q -X -0 stored.zip text.txt mixed.bin", true},
    {"packed.zip", "zip -q -X -6 packed.zip text.txt", false},
    // Compressed by SetUp with the system's own encoders, whose output (like
    // Blender's own, and Unity's where its encoder agrees) unwraps to a
    // recipe of a few bytes; other compressors' streams are kept in the
    // recipe, which then outweighs the file.
    {"asset.unitypackage", "true", true},
    {"scene.blend", "true", true},
};

class Storing : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("zip");
    TARNEL_REQUIRE_TOOL("zstd");
    scratch_.write("text.txt", testing::sample_bytes(SampleKind::Text, 300000, 5));
    scratch_.write("mixed.bin", testing::sample_bytes(SampleKind::Mixed, 400000, 6));
    Bytes blender = testing::bytes_of({'B', 'L', 'E', 'N', 'D', 'E', 'R', '_', 'v', '4', '0', '0'});
    const Bytes scene = testing::sample_bytes(SampleKind::Mixed, 500000, 7);
    blender.insert(blender.end(), scene.begin(), scene.end());
    scratch_.write("scene.blend",
                   dewrap::zstd::compress_with_options(blender, dewrap::ZstdOptions{}));
    ASSERT_TRUE(scratch_.run("tar cf pkg.tar text.txt mixed.bin"));
    scratch_.write("asset.unitypackage",
                   dewrap::deflate::compress_gzip_with_header(scratch_.read("pkg.tar"), {}, 6));
    auto store = workspace::store::Store::open_without_sync(scratch_ / "cas");
    ASSERT_TRUE(store) << store.error();
    store_ = *store;
  }

  cas::FileSpec stored(const fs::path& path, std::uint64_t size_hint) {
    auto adding = store_->adding();
    platform::UniqueFd fd = open_file(path);
    auto spec =
        add_open_file(adding, fd.get(), path.filename().native(), size_hint, cas::kModePlain);
    EXPECT_TRUE(spec) << spec.error();
    EXPECT_TRUE(std::move(adding).finish());
    return spec.value_or(cas::FileSpec{});
  }

  testing::ScratchFolder scratch_;
  std::shared_ptr<workspace::store::Store> store_;
};

// What hashing says a file would be stored as is what storing stores, or a
// file once stored looks changed for ever.
TEST_F(Storing, StoresEachFileAsHashingNamesIt) {
  for (const Made& made : kMade) {
    SCOPED_TRACE(made.name);
    ASSERT_TRUE(scratch_.run(made.shell));
    const fs::path path = scratch_ / made.name;
    auto hashed = hash_working_file(path);
    ASSERT_TRUE(hashed) << hashed.error();
    const cas::FileSpec spec = stored(path, fs::file_size(path));
    EXPECT_EQ(spec, *hashed);
    EXPECT_EQ(spec.size, fs::file_size(path));
    EXPECT_EQ(spec.recipe.has_value(), made.unwrapped);
  }
}

// The metadata read before the file may be out of date (the file was still
// being written): the size stored is that of the bytes that were read, or
// the file never packs again to the size it claims.
TEST_F(Storing, TheSizeIsThatOfTheBytesRead) {
  ASSERT_TRUE(scratch_.run("zip -q -X -0 game.zip text.txt mixed.bin && printf abc > small.txt"));
  for (const char* name : {"game.zip", "small.txt"}) {
    SCOPED_TRACE(name);
    const fs::path path = scratch_ / name;
    const cas::FileSpec spec = stored(path, 2);
    EXPECT_EQ(spec.size, fs::file_size(path));
    EXPECT_EQ(spec, hash_working_file(path).value());
  }
}

// Hashing once unwrapped containers up to 256 MiB while storing stopped at
// 64 MiB: a container between the two was named two ways and looked changed
// for ever. Both stream it as it is.
TEST_F(Storing, AContainerPastTheUnwrappingLimitIsStoredAsItIsByBoth) {
  ASSERT_TRUE(scratch_.run("head -c " + std::to_string(kUnwrapLimit) +
                           " /dev/urandom > huge.bin && "
                           "zip -q -X -0 huge.zip huge.bin text.txt"));
  const fs::path path = scratch_ / "huge.zip";
  ASSERT_GT(fs::file_size(path), kUnwrapLimit);
  const cas::FileSpec spec = stored(path, fs::file_size(path));
  EXPECT_FALSE(spec.recipe);
  EXPECT_EQ(spec, hash_working_file(path).value());
}

// A file of a second id names one chunk: a container whose recipe needs
// several is stored as it is, by hashing and storing alike.
TEST_F(Storing, AContainerWhoseRecipeNeedsSeveralChunksIsStoredWhole) {
  const Bytes text = scratch_.read("text.txt");
  for (std::size_t i = 0; i < 4000; ++i) {
    const std::size_t length = 1000 + i % 1500;
    scratch_.write(fs::path("many") / ("entry-with-a-long-name-" + std::to_string(i) + ".txt"),
                   std::span(text).subspan(i * 17, length));
  }
  ASSERT_TRUE(scratch_.run("cd many && zip -q -X -0 -r ../many.zip ."));
  const Bytes zip = scratch_.read("many.zip");
  auto dewrapped = dewrap::dewrap_checked("many.zip", zip, dewrap::kMaxContainerBytes);
  ASSERT_TRUE(dewrapped);
  ASSERT_TRUE(chunk_bytes(dewrapped->recipe.to_bytes(), cas::kModePlain)->mapped)
      << "the recipe fits one chunk";
  EXPECT_FALSE(unwrap_for_store("many.zip", zip));
  const cas::FileSpec spec = stored(scratch_ / "many.zip", zip.size());
  EXPECT_FALSE(spec.recipe);
  EXPECT_EQ(spec, hash_working_file(scratch_ / "many.zip").value());
}

}  // namespace
}  // namespace tarnel::hosted
