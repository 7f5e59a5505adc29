// Private-looking files refuse the beginning of a game, unless the folder's
// ignore rules leave them out or the person allowed them; the look writes
// nothing into the folder.

#include "verbs/ossel/join/private_files.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace tarnel::verbs::ossel::join {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::ScratchFolder;

// The folder has no .gitignore of its own. The look still applies the lines that a beginning would
// add for Unity, so Library/.env is passed over, and it does so without putting that file into the
// folder.
TEST(PrivateFiles, IgnoredByTheEnginesLinesAreNotListedAndNothingIsWritten) {
  ScratchFolder game;
  game.write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.1f1\n");
  game.write("Library/.env", "made by a package");
  EXPECT_TRUE(refuse_private_files(game.path(), {}));
  EXPECT_FALSE(fs::exists(game / ".gitignore"));
}

TEST(PrivateFiles, OneAtTheTopIsRefusedByName) {
  ScratchFolder game;
  game.write(".env", "TOKEN=1");
  auto refused = refuse_private_files(game.path(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Not begun yet: 1 file should probably not be shared.\n"
            "    .env: looks like it holds passwords or keys");
  EXPECT_EQ(refused.error().hints(),
            std::vector<std::string>{"If they should stay private, add their names to a .gitignore "
                                     "file in the folder and try again."});
  EXPECT_EQ(refused.error().kind(), ErrorKind::PrivateFiles);
  // The data holds the bare paths, so a caller can show them or hand them back as allowed without
  // taking the message apart.
  EXPECT_EQ(refused.error().data(), std::optional<ErrorData>(error_data::RiskyFiles{{".env"}}));

  // The same folder passes once the path is allowed, spelled just as the refusal listed it.
  const std::vector<std::string> allowed = {".env"};
  EXPECT_TRUE(refuse_private_files(game.path(), allowed));
}

TEST(PrivateFiles, SeveralAreListedInTheOrderOfTheirPaths) {
  ScratchFolder game;
  // The files are written with "b" first and must be listed with "a" first. They lie at different
  // depths, and each is named by its whole path.
  game.write("b/.env", "1");
  game.write("a/z/id_rsa", "2");
  // The folder's own ignore lines count as well, so server.log does not add to the two files
  // listed.
  game.write(".gitignore", "*.log\n");
  game.write("server.log", "ignored, whatever its name");
  auto refused = refuse_private_files(game.path(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().data(),
            std::optional<ErrorData>(error_data::RiskyFiles{{"a/z/id_rsa", "b/.env"}}));
  // Just the first line is compared, for its count and its plural. The paths were checked through
  // the data above.
  EXPECT_TRUE(refused.error().message().starts_with(
      "Not begun yet: 2 files should probably not be shared.\n"))
      << refused.error().message();
}

}  // namespace
}  // namespace tarnel::verbs::ossel::join
