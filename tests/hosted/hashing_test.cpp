/*
 * Checks the names that hashing gives to content, from plain bytes and open files up to containers
 * that are unwrapped into a stream and a recipe. Ids from hashing are compared with those of the
 * store or with ids computed from the parts, so both sides must cut and name content alike.
 * Containers that aren't worth unwrapping, or are too large for it, must come out named as plain
 * files.
 */
#include "hosted/hashing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "cas/packframe.h"
#include "dewrap/containers.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"
#include "workspace/store/adding.h"
#include "workspace/store/store.h"

namespace tarnel::hosted {
namespace {

namespace fs = std::filesystem;
using Bytes = platform::Bytes;

// The hint is passed apart from the file's real size so that tests can give a wrong one. A failure
// is recorded and an empty `Hashed` returned, which lets the caller's comparison go on.
Hashed hash_file(const fs::path& path, std::uint64_t size_hint) {
  platform::UniqueFd fd(platform::open_retrying(path, O_RDONLY));
  EXPECT_TRUE(fd.valid());
  auto hashed = chunk_file(fd.get(), size_hint, cas::kModePlain);
  EXPECT_TRUE(hashed) << hashed.error();
  return hashed.value_or(Hashed{});
}

TEST(Hashing, EmptyAndOneChunkStreamsAreNamedByTheirChunk) {
  auto empty = chunk_bytes({}, cas::kModePlain);
  ASSERT_TRUE(empty);
  // Content that fits one chunk takes that chunk's own id and is not mapped; zero bytes still
  // count as a chunk with an id.
  EXPECT_EQ(*empty, (Hashed{cas::packframe::chunk_id({}), 0, cas::kModePlain, false}));
  const Bytes small = testing::sample_bytes(testing::SampleKind::Text, 5000, 3);
  auto one = chunk_bytes(small, cas::kModeExecutable);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (Hashed{cas::packframe::chunk_id(small), 5000, cas::kModeExecutable, false}));
}

// The store names what it adds the same way: hashing says what adding
// would store, whatever buffer the size hint chose.
TEST(Hashing, FilesAndBytesAgreeWithWhatTheStoreAdds) {
  testing::ScratchFolder scratch;
  auto store = workspace::store::Store::open_without_sync(scratch / "cas");
  ASSERT_TRUE(store) << store.error();
  auto adding = (*store)->adding();
  for (std::size_t size : {std::size_t{20000}, std::size_t{700000}, std::size_t{9000000}}) {
    const Bytes content = testing::sample_bytes(testing::SampleKind::Mixed, size, size);
    scratch.write("file", content);
    auto from_bytes = chunk_bytes(content, cas::kModePlain);
    ASSERT_TRUE(from_bytes);
    auto added = adding.bytes(content, cas::kModePlain);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(from_bytes->id, added->id) << size;
    EXPECT_EQ(from_bytes->mapped, added->mapped) << size;
    EXPECT_EQ(from_bytes->size, size);
    // The hint may be nothing, exact or far too large (2^40 bytes, for a file of at most 9000000),
    // and the result must not change.
    for (std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{size}, std::uint64_t{1} << 40}) {
      EXPECT_EQ(hash_file(scratch / "file", hint), *from_bytes) << size << " hint " << hint;
    }
  }
  EXPECT_TRUE(std::move(adding).finish());
}

TEST(Hashing, MayUnwrapByExtensionInAnyCase) {
  for (std::string_view name : {"a.zip", "A.ZIP", "x/y.Blend", "p.unitypackage", "q.UnityPackage"})
    EXPECT_TRUE(may_unwrap(name)) << name;
  // Only the whole last extension counts: `a.zip.txt` ends in another one, `zip` has no dot, and
  // `a.blend1` merely starts like a known one.
  for (std::string_view name : {"a.tar.gz", "zip", "a.zip.txt", "a.blend1", "a.gz", ""})
    EXPECT_FALSE(may_unwrap(name)) << name;
}

class Containers : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("zip");
    const Bytes text = testing::sample_bytes(testing::SampleKind::Text, 200000, 5);
    scratch_.write("a.txt", text);
    scratch_.write("b.txt", testing::sample_bytes(testing::SampleKind::Text, 100000, 6));
  }
  testing::ScratchFolder scratch_;
};

TEST_F(Containers, AZipIsNamedByItsStreamWithTheRecipeAsSecondId) {
  // Stored entries: the recipe is the headers alone.
  ASSERT_TRUE(scratch_.run("zip -q -X -0 game.zip a.txt b.txt"));
  const Bytes zip = scratch_.read("game.zip");
  // The recipe comes back as bytes, so it is parsed first; with the stream it must then rebuild
  // the archive byte for byte.
  auto unwrapped = unwrap_for_store("game.zip", zip);
  ASSERT_TRUE(unwrapped);
  auto recipe = dewrap::DewrapRecipe::from_bytes(unwrapped->recipe);
  ASSERT_TRUE(recipe);
  EXPECT_EQ(dewrap::rewrap(unwrapped->stream, *recipe).value(), zip);

  auto spec = hash_working_file(scratch_ / "game.zip");
  ASSERT_TRUE(spec) << spec.error();
  // The main id names the unwrapped stream and the second names the recipe, but the size is that
  // of the archive on disk, not of the stream.
  EXPECT_EQ(spec->id, chunk_bytes(unwrapped->stream, cas::kModePlain)->id);
  EXPECT_EQ(spec->recipe, chunk_bytes(unwrapped->recipe, cas::kModePlain)->id);
  EXPECT_EQ(spec->size, zip.size());
  EXPECT_EQ(spec->mode, cas::kModePlain);
}

TEST_F(Containers, WhatDoesNotPayIsStoredWhole) {
  // A deflate stream this system's encoder does not give back keeps its
  // bytes in the recipe, which then outweighs an eighth of the archive.
  ASSERT_TRUE(scratch_.run("printf x > tiny.txt && zip -q -X -0 tiny.zip tiny.txt && zip -q -X -6 packed.zip a.txt && "
                           "cp a.txt plain.zip && gzip -k a.txt && cp a.txt.gz notazip.zip"));
  // Each is refused for its own reason. `tiny.zip` wraps one stored byte in over a hundred bytes
  // of headers, so its recipe is nearly the whole file; `packed.zip` is the deflate case above;
  // the last two are text and gzip data under a zip name. All must get the id of their untouched
  // bytes and no recipe.
  for (const char* name : {"tiny.zip", "packed.zip", "plain.zip", "notazip.zip"}) {
    const Bytes bytes = scratch_.read(name);
    EXPECT_FALSE(unwrap_for_store(name, bytes)) << name;
    auto spec = hash_working_file(scratch_ / name);
    ASSERT_TRUE(spec) << name;
    EXPECT_FALSE(spec->recipe) << name;
    EXPECT_EQ(spec->id, chunk_bytes(bytes, cas::kModePlain)->id) << name;
  }
}

TEST(HashWorkingFile, TakesTheModeFromTheExecuteBitsAndRefusesLinks) {
  testing::ScratchFolder scratch;
  scratch.write("run.sh", "#!/bin/sh\n");
  fs::permissions(scratch / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  auto spec = hash_working_file(scratch / "run.sh");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->mode, cas::kModeExecutable);
  // The link points to a file that exists and hashes well, so the failure comes from its being a
  // link and not from a missing target.
  fs::create_symlink("run.sh", scratch / "link.zip");
  EXPECT_FALSE(hash_working_file(scratch / "link.zip"));
}

// A container past the unwrapping limit is streamed: hashing it must not
// raise the process's memory by anything near its size.
TEST(HashWorkingFile, AContainerPastTheLimitIsNeverReadWhole) {
  testing::ScratchFolder scratch;
  const fs::path big = scratch / "huge.zip";
  { platform::UniqueFd fd(platform::open_retrying(big, O_WRONLY | O_CREAT, 0644));
    // Extending an empty file makes it one byte longer than the limit without writing the content,
    // which reads as zeros. The inner scope closes the descriptor before the fork.
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(kUnwrapLimit + 1)), 0); }
  // `ru_maxrss` is a peak that doesn't fall again, so memory used by earlier tests could hide the
  // growth; a child process is measured on its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    auto spec = hash_working_file(big);
    ::getrusage(RUSAGE_SELF, &after);
    // The growth is in KiB, so the bound is 96 MiB. Test failures recorded in the child would not
    // reach the parent, so all the conditions are folded into the exit status: 0 only if hashing
    // worked, the size is exact, the content is mapped and memory stayed below the bound.
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    ::_exit(spec && spec->size == kUnwrapLimit + 1 && spec->mapped && grown_kib < 96 * 1024 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tarnel::hosted
