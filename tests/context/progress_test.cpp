/*
 * Compares download progress, measured from files on disk, and upload progress, read from LFS
 * output, with exact expected values. The fixture lays files of chosen sizes under a scratch store
 * and asks Download::measure what it makes of them. The upload tests feed lines to
 * parse_lfs_progress and report_upload_output, and LaidBytes is given byte counts. Where a Context
 * is needed, its progress callback appends each report to a vector, so both the values and the
 * number of reports are checked. A Progress is written as total bytes, files done, files in all,
 * bytes done, and whether it is an upload.
 */
#include "context/progress.h"

#include <gtest/gtest.h>

#include "context/context.h"
#include "support/git_sandbox.h"
#include "support/scratch_folder.h"

namespace tarnel::context {
namespace {

namespace fs = std::filesystem;

// 64 characters is the length of a SHA-256 in hex, the form of an LFS object id.
std::string id_of(char c) { return std::string(64, c); }

// A context on a new repository whose progress reports land in `shown`.
Context context_showing(const testing::GitSandbox& sandbox, std::vector<std::optional<Progress>>& shown) {
  ContextSetup setup;
  setup.folder = sandbox.root() / "game";
  setup.out = [](std::string_view) {};
  // The callback holds `shown` by reference, so the vector must outlive the returned context; the
  // tests declare it first.
  setup.progress = [&shown](const std::optional<Progress>& p) { shown.push_back(p); };
  return Context::open(std::move(setup)).value();
}

class DownloadProgress : public ::testing::Test {
 protected:
  fs::path objects() const { return store_ / "objects"; }
  // The content is a run of x's that does not hash to `id`: a finished object is recognised here
  // by its path and size.
  void finish(const std::string& id, std::size_t size) {
    fs::path path = lfs_object_path(objects(), id);
    fs::create_directories(path.parent_path());
    testing::ScratchFolder::write_file(path, std::string(size, 'x'));
  }
  // "incomplete" lies beside "objects"; Download is given just the objects folder and has to find
  // it from there.
  void partial(const std::string& name, std::size_t size) {
    fs::create_directories(store_ / "incomplete");
    testing::ScratchFolder::write_file(store_ / "incomplete" / name, std::string(size, 'x'));
  }
  testing::ScratchFolder scratch_;
  // Built from scratch_, so it must stay declared after it.
  fs::path store_ = scratch_ / "lfs";
};

TEST_F(DownloadProgress, ObjectPathAndDoubledPointers) {
  EXPECT_EQ(lfs_object_path("/o", "abcdef"), fs::path("/o/ab/cd/abcdef"));
  // The same id listed twice is one object to fetch: 10 + 5 = 15 bytes in 2 files, not 25 in 3.
  Download download(objects(), {{id_of('a'), 10}, {id_of('a'), 10}, {id_of('b'), 5}});
  EXPECT_EQ(download.measure(true), (Progress{15, 0, 2, 0, false}));
}

TEST_F(DownloadProgress, EverythingThereAlready) {
  finish(id_of('a'), 10);
  finish(id_of('b'), 5);
  Download download(objects(), {{id_of('a'), 10}, {id_of('b'), 5}});
  EXPECT_EQ(download.measure(true), (Progress{15, 2, 2, 15, false}));
}

TEST_F(DownloadProgress, AWrongSizeKeepsAnObjectPending) {
  // One byte short of the 10 the pointer names, so the file at the right path still does not count
  // as done.
  finish(id_of('a'), 9);
  Download download(objects(), {{id_of('a'), 10}});
  EXPECT_EQ(download.measure(true).files_done, 0u);
}

TEST_F(DownloadProgress, PartialFilesCountUpToTheirSizeAndNeverGoBack) {
  Download download(objects(), {{id_of('a'), 10}, {id_of('b'), 100}});
  partial(id_of('a') + ".tmp", 50);   // larger than the object: counts 10
  partial(id_of('b'), 30);
  partial(std::string(63, 'b'), 99);  // too short a name
  // 10 for the first object, capped at its size, plus 30 for the second gives 40 of 110; the
  // 63-character name adds nothing.
  EXPECT_EQ(download.measure(true), (Progress{110, 0, 2, 40, false}));
  fs::remove(store_ / "incomplete" / id_of('b'));
  // Counting afresh would give 10 now that the second partial file is gone, but the 40 already
  // reported stands.
  EXPECT_EQ(download.measure(false).bytes_done, 40u);
  // The partial file went away and the object is whole now.
  fs::remove(store_ / "incomplete" / (id_of('a') + ".tmp"));
  finish(id_of('a'), 10);
  // The files done rise to 1 while the bytes hold at 40, since the 10 really there are still below
  // what was shown.
  EXPECT_EQ(download.measure(false), (Progress{110, 1, 2, 40, false}));
  finish(id_of('b'), 100);
  EXPECT_EQ(download.measure(true), (Progress{110, 2, 2, 110, false}));
}

TEST(LfsProgressLines, ReadsCountsAndBytes) {
  struct Case {
    std::string_view line;
    std::optional<Progress> progress;
  };
  // Units are decimal, so 3.2 MB is 3200000. A number too large for 64 bits stops at UINT64_MAX
  // and a negative one becomes 0, while an unreadable count or unknown unit rejects the line. The
  // total stays empty because these lines name no total in bytes.
  const Case cases[] = {
      {"Uploading LFS objects:  50% (1/2), 3.2 MB | 1.1 MB/s", Progress{std::nullopt, 1, 2, 3200000, true}},
      {"Uploading LFS objects: 100% (2/2), 12 B | 0 B/s, done.", Progress{std::nullopt, 2, 2, 12, true}},
      {"Uploading LFS objects:   0% (0/3), 0 B | 0 B/s", Progress{std::nullopt, 0, 3, 0, true}},
      {"x 10% (1/9), 1.5 KB", Progress{std::nullopt, 1, 9, 1500, true}},
      {"x 10% (1/9), 99999999 PB | x", Progress{std::nullopt, 1, 9, UINT64_MAX, true}},
      {"x 10% (1/9), -3 MB | x", Progress{std::nullopt, 1, 9, 0, true}},
      {"x 10% (a/9), 1 MB |", std::nullopt},
      {"x 10% (1/9), 1 XB |", std::nullopt},
      {"Locking support detected", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_lfs_progress(c.line), c.progress) << c.line;
}

TEST(LfsProgressLines, UploadReportsTheLatestLineOfStandardOutputFirst) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox sandbox;
  sandbox.init("game");
  std::vector<std::optional<Progress>> shown;
  Context context = context_showing(sandbox, shown);

  // Carriage returns separate the lines here. The last one of the first text wins, 2 of 4,
  // although the second text is further on at 3 of 4.
  report_upload_output(context, "LFS:  10% (1/4), 1 B | x\rLFS:  50% (2/4), 2 B | x\r",
                       "LFS:  75% (3/4), 3 B | x\n");
  // With no progress in the first text the second is read; 4 KB becomes 4000.
  report_upload_output(context, "nothing here\n", "LFS: 100% (4/4), 4 KB | x, done.\n");
  report_upload_output(context, "none", "none");
  // A progress line with 3000 other characters after it yields no report, which is why two reports
  // are expected from four calls.
  std::string long_output = "LFS:  25% (1/4), 9 B | x\n" + std::string(3000, '.');
  report_upload_output(context, long_output, "");
  EXPECT_EQ(shown, (std::vector<std::optional<Progress>>{Progress{std::nullopt, 2, 4, 2, true},
                                                        Progress{std::nullopt, 4, 4, 4000, true}}));
}

TEST(LaidBytes, CountsWithinItsBatch) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox sandbox;
  sandbox.init("game");
  std::vector<std::optional<Progress>> shown;
  Context context = context_showing(sandbox, shown);
  std::uint64_t finished = 3;
  // 400 bytes came before this batch of at most 100. The first 60 give 460; the next 60 would give
  // 520 but stop at 500. The file counts are asked for again at each report, so the change of
  // `finished` shows in the second.
  LaidBytes batch(context, 1000, 400, 100, [&] { return std::pair<std::uint64_t, std::uint64_t>{finished, 9}; });
  batch.wrote(60);
  finished = 4;
  batch.wrote(60);
  EXPECT_EQ(shown, (std::vector<std::optional<Progress>>{Progress{1000, 3, 9, 460, false},
                                                        Progress{1000, 4, 9, 500, false}}));
}

}  // namespace
}  // namespace tarnel::context
