#include "verbs/large/missing.h"

#include <gtest/gtest.h>

#include "git/large_files.h"
#include "support/game_team.h"
#include "support/test_data.h"

namespace tarnel::verbs::large {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class MissingLargeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    // The install hint names apt-get when it is the first manager on PATH.
    fs::path bin = team_.sandbox() / "managers";
    fs::create_directories(bin);
    testing::ScratchFolder::write_file(bin / "apt-get", "");
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the new folder, so git and the other tools can still be found.
    team_.sandbox().env().set("PATH", bin.string() + ":" + (path ? path : ""));
  }
  GameTeam team_;
};

TEST_F(MissingLargeFiles, TheReportAfterPlacingNamesTheFilesAndWhatToDo) {
  struct Case {
    bool has_remote;
    Placed placed;
    std::vector<std::string> said;
  };
  // The cases run from nothing missing, which says nothing, to no Git LFS, a failed download and a
  // folder without a remote. Only missing files are named, so c.png, which was filled in, does not
  // appear. Each line of the failure text gets its own indented line.
  const Case cases[] = {
      {true, {}, {}},
      {true,
       {{}, {"a.png"}, "", true},
       {"! This project now keeps large files with Git LFS, which is not installed on this computer.",
        "  a.png is a large file, and cannot be opened until it is. Install it with: brew install git-lfs"}},
      {true,
       {{"c.png"}, {"a.png", "b.png"}, "batch error\nsecond line", false},
       {"! a.png, b.png are large files whose content could not be downloaded. They cannot be opened until it is.",
        "    batch error\n    second line", "  The next tarnel save that reaches GitHub gets it."}},
      {false,
       {{}, {"a.png"}, "", false},
       {"! a.png is a large file whose content could not be downloaded. It cannot be opened until it is.",
        "  The project is not connected to GitHub."}},
  };
  // The case without Git LFS expects the brew command, so a file named brew has to be on PATH
  // before the cases run.
  fs::path brew_bin = team_.sandbox() / "brew-bin";
  fs::create_directories(brew_bin);
  testing::ScratchFolder::write_file(brew_bin / "brew", "");
  const char* path = std::getenv("PATH");
  team_.sandbox().env().set("PATH", std::string(path) + ":" + brew_bin.string());
  int count = 0;
  for (const Case& one : cases) {
    std::string name = "repo" + std::to_string(count++);
    fs::path repo = one.has_remote ? team_.clone(name, "Ana") : team_.lone(name);
    context::Context context = team_.open(repo);
    // Drops what earlier cases and opening the context may have said, so the comparison sees the
    // lines of need_git_lfs alone.
    team_.said().clear();
    need_git_lfs(context, one.placed);
    EXPECT_EQ(team_.said(), one.said);
  }
}

TEST_F(MissingLargeFiles, FillingInAndShippingRefuseWithTheirOwnWords) {
  // With nothing missing there is no error at all; the calls below dereference the result because
  // they do name missing files.
  EXPECT_FALSE(fill_in_error({{"a"}, {}, "", false}));

  TarnelError no_lfs = *fill_in_error({{}, {"a.png"}, "", true});
  EXPECT_EQ(no_lfs.message(), "a.png is a large file, kept with Git LFS, which is not installed on this computer.");
  EXPECT_EQ(no_lfs.kind(), ErrorKind::NoGitLfs);
  EXPECT_EQ(no_lfs.hints(), (std::vector<std::string>{"Install it with: sudo apt-get install git-lfs",
                                                      "Nothing else needs setting up. Then run this again."}));

  // With Git LFS present the kind stays Ordinary, and the failure text goes into the details
  // instead of the message.
  TarnelError failed = *fill_in_error({{}, {"a", "b"}, "why", false});
  EXPECT_EQ(failed.message(), "a, b are large files whose content could not be downloaded.");
  EXPECT_EQ(failed.details(), "why");
  EXPECT_EQ(failed.hints(), std::vector<std::string>{"They cannot be opened until they are."});
  EXPECT_EQ(failed.kind(), ErrorKind::Ordinary);

  context::Context context = team_.open(team_.clone("ana", "Ana"));
  // Seven is one more than the message spells out: six names are listed and the rest become "1
  // more".
  std::vector<std::string> seven = {"1", "2", "3", "4", "5", "6", "7"};
  TarnelError ship = ship_refusal(context, {{}, seven, "why", false});
  EXPECT_EQ(ship.message(),
            "Not shipped: 1, 2, 3, 4, 5, 6 and 1 more are large files whose content is not in this folder, so the "
            "checks cannot look at the real thing.");
  EXPECT_EQ(ship.hints(), (std::vector<std::string>{"Your work is saved, and main is untouched.",
                                                    "Ship again once GitHub can be reached."}));
  EXPECT_EQ(ship.details(), "why");
  TarnelError ship_no_lfs = ship_refusal(context, {{}, {"a.png"}, "", true});
  EXPECT_EQ(ship_no_lfs.kind(), ErrorKind::NoGitLfs);
  EXPECT_EQ(ship_no_lfs.hints().size(), 3u);
}

}  // namespace
}  // namespace tarnel::verbs::large
