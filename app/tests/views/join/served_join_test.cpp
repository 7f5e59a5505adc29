// The join dialog in the served window, driven in headless chromium by
// its element ids as a person would: typed into, clicked, Enter pressed.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/file_io.h"
#include "support/built_paths.h"
#include "support/game_team.h"
#include "support/gltf_samples.h"
#include "support/large_files.h"
#include "support/served_app.h"
#include "support/test_data.h"
#include "verbs/commit.h"
#include "verbs/push.h"

namespace tarnel::app::views::join {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::shell_quote;

class JoinInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    if (const auto missing = served::missing_browser_tools(node_tools_)) {
      if (std::getenv("CI")) FAIL() << *missing;
      GTEST_SKIP() << *missing;
    }
    fonts_ = served::chosen_fonts(shots_);
    if (!fonts_) GTEST_SKIP() << "DejaVu Sans is missing";
    const fs::path ana = team_.clone("ana", "Ana");
    picture_ = testing::binary_bytes(2 * 1024 * 1024, 'q');
    team_.write(ana, "art/hero.png", picture_);
    context::Context context = team_.open(ana);
    ASSERT_TRUE(verbs::commit_all_with(context, "", {}).value().committed);
    ASSERT_TRUE(verbs::push_work(context, "main").value().pushed);
  }

  std::vector<Json> drive(const served::Served& app, const Json& steps) {
    const std::string line = "cd " + shell_quote(shots_.path().string()) + " && HOME=" +
                             shell_quote(shots_.path().string()) + " FONTCONFIG_FILE=" + shell_quote(fonts_->string()) +
                             " NODE_PATH=" + shell_quote((*node_tools_ / "node_modules").string()) + " node " +
                             shell_quote((tarnel::testing::source_dir() / "app/tests/support/drive.js").string()) + " " +
                             shell_quote(app.address()) + " " + shell_quote(shots_.path().string()) + " 900 700 " +
                             shell_quote(steps.to_string()) + " 2>>" + shell_quote((shots_ / "node.log").string());
    auto out = Json::parse(served::run_shell(line));
    if (!out || !out->get("reads")) {
      ADD_FAILURE() << platform::read_file(shots_ / "node.log").value_or("") << app.log();
      return {};
    }
    return *out->get("reads")->if_array();
  }

  static Json step(const char* name, Json value) { return Json::obj({{name, std::move(value)}}); }
  static Json pair(const std::string& a, const std::string& b) { return Json::array({Json(a), Json(b)}); }

  testing::GameTeam team_;
  std::string picture_;
  std::optional<fs::path> node_tools_;
  std::optional<fs::path> fonts_;
  tarnel::testing::ScratchFolder shots_;
};

TEST_F(JoinInChromium, AFailedCopyThenAGoodOneInAFolderPicked) {
  const fs::path where = team_.sandbox().root() / "picked";
  fs::create_directories(where);
  served::Served app({}, {{"TARNEL_APP_PICK", where.string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  const std::string nowhere = (team_.sandbox().root() / "nowhere.git").string();
  const auto failed = drive(
      app, Json::array({step("click", Json("join")), step("wait", Json("join-address")), step("focused", Json(true)),
                        step("type", pair("join-address", nowhere)), step("click", Json("join-game")),
                        step("wait", Json("join-problem")), step("read", pair("join-problem-message", "data-id")),
                        step("click", Json("join-not-now")), step("gone", Json("join-address"))}));
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].as_str().value_or(""), "join-address") << "the dialog's input has the keyboard";
  const auto joined = drive(
      app, Json::array({step("click", Json("join")), step("type", pair("join-address", team_.remote().string())),
                        step("click", Json("join-where")),
                        step("text", Json("Tarnel copies the game into the folder \"remote\" there")),
                        // Back in the input, as a person would be, for its Enter.
                        step("click", Json("join-address")), step("key", Json("Enter")),
                        step("gone", Json("join-address")),
                        step("wait", Json("footer-state"))}));
  ASSERT_TRUE(joined.empty()) << "every step of the join was taken";
  EXPECT_FALSE(fs::exists(where / "nowhere"));
  EXPECT_FALSE(fs::exists(app.home() / "home" / "nowhere")) << "a failed copy leaves no folder";
  EXPECT_EQ(platform::read_file(where / "remote" / "art/hero.png").value_or(""), picture_);
  auto seams = Json::parse(served::run_shell("curl -s " + shell_quote(app.origin() + "/seams?token=" + app.token())));
  ASSERT_TRUE(seams && seams->get("asked")) << app.log();
  EXPECT_EQ(seams->get("asked")->to_string(), "[\"Put the game here\"]");
}

}  // namespace
}  // namespace tarnel::app::views::join
