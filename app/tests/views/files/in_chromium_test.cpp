// The file history and clash dialogs of the running application, driven
// in headless chromium by element id as a person would: a file row opens
// its history, rows are listed and chosen, a version is brought back over
// unsaved changes after the question, and a clash is sorted out from its
// dialog.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/file_io.h"
#include "support/built_paths.h"
#include "support/game_team.h"
#include "support/goldens.h"
#include "views/files/clash_repo.h"
#include "views/files/history_repo.h"

namespace tarnel::app::views::files {
namespace {

namespace fs = std::filesystem;

using goldens::id;
using goldens::pair;
using goldens::step;

class FilesInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_BROWSER(browser_);
  }

  // Runs the steps in one page; what they read.
  std::vector<Json> drive(const served::Served& app, const Json& steps) {
    return browser_.drive(app, 1200, 900, steps);
  }

  tarnel::testing::GameTeam team_;
  goldens::Browser browser_;
};

TEST_F(FilesInChromium, AFilesHistoryFromItsRowToBringingAVersionBack) {
  const fs::path ada = testing::thirty_versions(team_);
  served::Served app({ada.string()}, {{"FONTCONFIG_FILE", browser_.fonts().string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  team_.write(ada, "notes.txt", "first\nmine\nlast\n");
  const auto reads = drive(
      app, Json::array({id("wait", "footer-state"), step("type", pair("name", "Notes")), step("key", Json::str("Enter")),
                        id("wait", "file-mine-notes.txt"), id("click", "file-mine-notes.txt"),
                        // The unsaved file and 30 versions: 8 rows, then 16 more. The
                        // comparison above the rows comes in after them and moves them
                        // down; clicking before it could land where a button was.
                        id("wait", "version-7"), id("wait", "lines-diff"), id("text", "23 older"), id("shown", "version-8"),
                        id("click", "older"), id("wait", "version-23"), id("text", "7 older"),
                        // Beside the unsaved file stands the newest ship; another row is chosen.
                        id("text", "Version 30"), id("click", "version-4"), step("settle", Json(true)),
                        step("read", pair("version-4", "class")),
                        id("wait", "lines-diff"), id("click", "side-by-side"),
                        // Bringing back over unsaved changes asks first.
                        id("click", "bring-back-5"), id("gone", "file-view"),
                        id("text", "Replace your changes to notes.txt?"), id("click", "dialog-0-ok"),
                        id("gone", "dialog-0-ok"), id("gone", "doing"), step("settle", Json(true))}));
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_FALSE(reads[0].if_bool() && *reads[0].if_bool()) << "row 8 waits for a click on older";
  EXPECT_EQ(reads[1].as_str().value_or(""), "k-button version-row beside") << "the chosen row stands beside";
  EXPECT_EQ(platform::read_file(ada / "notes.txt").value_or(""), "first\nline 26\nlast\n");
}

TEST_F(FilesInChromium, AClashOfTwoClonesSortedOutFromItsDialog) {
  const fs::path ana = testing::clashing(team_);
  served::Served app({ana.string()}, {{"FONTCONFIG_FILE", browser_.fonts().string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  const auto reads = drive(
      app, Json::array({id("wait", "compare-1"), id("click", "compare-1"), id("wait", "clash-side-mine"),
                        id("shown", "clash-running"), id("click", "dialog-0-close"), id("gone", "clash-view"),
                        id("click", "compare-0"), id("wait", "clash-lines-diff"), id("text", "Theirs"),
                        id("click", "clash-keep-mine"), id("gone", "clash-view"), id("gone", "doing"),
                        step("settle", Json(true)), id("shown", "compare-0")}));
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_FALSE(reads[0].if_bool() && *reads[0].if_bool()) << "a picture is never compared as lines";
  EXPECT_EQ(platform::read_file(ana / "notes.txt").value_or(""), "first\nana\nlast\n");
  EXPECT_TRUE(reads[1].if_bool() && *reads[1].if_bool()) << "the other two still clash";
}

}  // namespace
}  // namespace tarnel::app::views::files
