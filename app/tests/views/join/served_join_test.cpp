// The join dialog in the served window, driven in headless chromium by
// its element ids as a person would: typed into, clicked, Enter pressed.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/file_io.h"
#include "support/built_paths.h"
#include "support/game_team.h"
#include "support/goldens.h"
#include "support/large_files.h"
#include "support/test_data.h"
#include "verbs/commit.h"
#include "verbs/push.h"

namespace tarnel::app::views::join {
namespace {

namespace fs = std::filesystem;
using goldens::pair;
using goldens::step;

// Each test starts from a remote that already holds one pushed commit with a 2 MiB picture, so a
// join has real content to bring down and the result can be compared byte for byte.
class JoinInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    TARNEL_REQUIRE_BROWSER(browser_);
    const fs::path ana = team_.clone("ana", "Ana");
    picture_ = testing::binary_bytes(2 * 1024 * 1024, 'q');
    team_.write(ana, "art/hero.png", picture_);
    context::Context context = team_.open(ana);
    // A fatal failure in SetUp keeps the test body from running, so the dialog is not tried
    // against a remote without the picture.
    ASSERT_TRUE(verbs::commit_all_with(context, "", {}).value().committed);
    ASSERT_TRUE(verbs::push_work(context, "main").value().pushed);
  }

  // Runs the steps in one page; what they read.
  std::vector<Json> drive(const served::Served& app, const Json& steps) {
    const auto out = browser_.run_steps(app, 900, 700, steps);
    return out ? *out->get("reads")->if_array() : std::vector<Json>{};
  }

  testing::GameTeam team_;
  std::string picture_;
  goldens::Browser browser_;
};

TEST_F(JoinInChromium, AFailedCopyThenAGoodOneInAFolderPicked) {
  const fs::path where = team_.sandbox().root() / "picked";
  fs::create_directories(where);
  // This folder is the answer the app gets when it asks for a place, since no person is there to
  // pick one. Both scripts below use this one app.
  served::Served app({}, {{"TARNEL_APP_PICK", where.string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  // Nothing is created at this path, so the copy has to fail. Its last part would name the new
  // folder "nowhere", which the checks further down look for.
  const std::string nowhere = (team_.sandbox().root() / "nowhere.git").string();
  const auto failed = drive(
      app, Json::array({step("click", Json("join")), step("wait", Json("join-address")), step("focused", Json(true)),
                        step("type", pair("join-address", nowhere)), step("click", Json("join-game")),
                        step("wait", Json("join-problem")), step("read", pair("join-problem-message", "data-id")),
                        step("click", Json("join-not-now")), step("gone", Json("join-address"))}));
  // Two steps of the script give a read, in order: the focus check, then the data-id of the
  // problem's message.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].as_str().value_or(""), "join-address") << "the dialog's input has the keyboard";
  // The first script closed the dialog with join-not-now, so this one has to open it again before
  // it can type.
  const auto joined = drive(
      app, Json::array({step("click", Json("join")), step("type", pair("join-address", team_.remote().string())),
                        step("click", Json("join-where")),
                        step("text", Json("Tarnel copies the game into the folder \"remote\" there")),
                        // Back in the input, as a person would be, for its Enter.
                        step("click", Json("join-address")), step("key", Json("Enter")),
                        step("gone", Json("join-address")),
                        step("wait", Json("footer-state"))}));
  ASSERT_TRUE(joined.empty()) << "every step of the join was taken";
  // The failed copy was asked for before a folder was picked, so both the picked folder and the
  // one under the app's home are looked at.
  EXPECT_FALSE(fs::exists(where / "nowhere"));
  EXPECT_FALSE(fs::exists(app.home() / "home" / "nowhere")) << "a failed copy leaves no folder";
  // The whole content is compared, so a file that was created but not filled would fail here.
  EXPECT_EQ(platform::read_file(where / "remote" / "art/hero.png").value_or(""), picture_);
  const Json seams = goldens::seams(app);
  ASSERT_TRUE(seams.get("asked")) << app.log();
  // The place was asked for once over both scripts, so the list holds this one title.
  EXPECT_EQ(seams.get("asked")->to_string(), "[\"Put the game here\"]");
}

}  // namespace
}  // namespace tarnel::app::views::join
