/*
 * Checks sending large files to the remote ahead of a push, and the cleaning of what Git LFS
 * prints while it does so. An upload that worked or had nothing to do answers with no text; a
 * refused one answers with a message holding the tool's own words, not with an error. Progress
 * goes out through reports, which have to end with an empty one in either case.
 */
#include "verbs/large/upload.h"

#include <gtest/gtest.h>

#include "support/large_files.h"
#include "support/test_data.h"
#include "verbs/commit.h"

namespace tarnel::verbs::large {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// The meter redraws itself with a bare carriage return, so that has to split lines just as a line
// feed does. The two kept lines lose their trailing spaces, and the result has no line feed at its
// end.
TEST(WithoutMeter, DropsProgressMetersAndEmptyLines) {
  EXPECT_EQ(without_meter("Uploading LFS objects:  50% (1/2), 1.5 MB | 1 MB/s\r"
                          "Uploading LFS objects: 100% (2/2), 3 MB | 1 MB/s\n\n"
                          "error: access denied  \r\nrefused\n"),
            "error: access denied\nrefused");
  EXPECT_EQ(without_meter("Uploading LFS objects:  0% (0/1), 0 B | 0 B/s\n\n"), "");
  EXPECT_EQ(without_meter(""), "");
}

class Uploading : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
  }
  GameTeam team_;
};

TEST_F(Uploading, ANewLargeFileReachesTheRemoteWithProgress) {
  fs::path ana = team_.clone("ana", "Ana");
  std::string content = testing::binary_bytes(3 * 1024 * 1024, 'u');
  team_.write(ana, "sound.wav", content);
  std::vector<std::optional<context::Progress>> reports;
  context::Context context = testing::open_with_progress(team_, ana, reports);
  // The commit turns the sound into a pointer and puts its content in the local store, which is
  // where the upload takes it from.
  ASSERT_TRUE(commit_all_with(context, "", {}).value().committed);

  EXPECT_EQ(upload(context, "main").value(), std::nullopt);
  // The pointer opens with a version line of 43 characters, line feed included, then "oid sha256:"
  // with 11, so the 64 digits start at 54. Objects lie in two levels of folders named after the
  // first two pairs of digits.
  std::string oid = testing::lfs_pointer_of(content).substr(54, 64);
  EXPECT_TRUE(fs::exists(team_.remote() / "lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::nullopt);
}

TEST_F(Uploading, ARefusedUploadIsAMessageWithGitLfsWords) {
  fs::path ana = team_.clone("ana", "Ana");
  team_.write(ana, "sound.wav", testing::binary_bytes(2 * 1024 * 1024, 'r'));
  std::vector<std::optional<context::Progress>> reports;
  context::Context context = testing::open_with_progress(team_, ana, reports);
  ASSERT_TRUE(commit_all_with(context, "", {}).value().committed);
  // Git LFS is told to send to a server that is not there.
  team_.sh(ana, "git config lfs.url http://127.0.0.1:9/ && git config lfs.transfer.maxretries 1");
  std::optional<std::string> refused = upload(context, "main").value();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with(std::string(kNotSent) + "\n")) << *refused;
  EXPECT_NE(refused->find("connection refused"), std::string::npos) << *refused;
  // Meter lines hold text like "50% (1/2)", so finding "% (" would mean that one slipped into the
  // message.
  EXPECT_EQ(refused->find("% ("), std::string::npos) << *refused;
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::nullopt);
}

TEST_F(Uploading, AProjectWithoutLargeFilesOrWithoutARemoteSendsNothing) {
  fs::path ana = team_.clone("ana", "Ana");
  context::Context context = team_.open(ana);
  // Nothing is marked as large here, though there is a remote. The second project is the other way
  // round: it has a large file and nowhere to send it.
  EXPECT_EQ(upload(context, "main").value(), std::nullopt);
  fs::path lone = team_.lone("lone");
  team_.write(lone, "sound.wav", testing::binary_bytes(2 * 1024 * 1024, 'l'));
  context::Context alone = team_.open(lone);
  ASSERT_TRUE(commit_all_with(alone, "", {}).value().committed);
  EXPECT_EQ(upload(alone, "main").value(), std::nullopt);
}

}  // namespace
}  // namespace tarnel::verbs::large
