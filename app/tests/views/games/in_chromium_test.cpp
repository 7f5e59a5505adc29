// The game and account dialogs in headless chromium on the served window,
// driven by element id as a person would: typing, clicking, Enter. The
// folder picker answers what the test chose; the dialogs at 440 px are
// compared with goldens, with a tolerance.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R DialogsInChromium
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/file_io.h"
#include "support/built_paths.h"
#include "support/gltf_samples.h"
#include "support/scoped_env.h"
#include "support/served_app.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using served::run_shell;
using tarnel::testing::shell_quote;

Json step(const char* kind, Json value) { return Json::obj({{kind, std::move(value)}}); }
Json pair(std::string a, std::string b) { return Json::array({Json::str(std::move(a)), Json::str(std::move(b))}); }
Json id(const char* kind, std::string element) { return step(kind, Json::str(std::move(element))); }

class DialogsInChromium : public ::testing::Test {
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
    if (!tolva_.listening()) GTEST_SKIP() << "the test server did not start";
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "games");
    env_.set("TARNEL_HOME", (root_ / "home").string());
  }

  // The served window, speaking to the loopback server, its folder picker
  // answering `picked`.
  std::unique_ptr<served::Served> serve(std::vector<std::string> args, const fs::path& picked = {}) {
    return std::make_unique<served::Served>(
        std::move(args), std::vector<std::pair<std::string, std::string>>{
                             {"FONTCONFIG_FILE", fonts_->string()},
                             {"TARNEL_TOLVA", tolva_.base()},
                             {"TARNEL_HOME", (root_ / "home").string()},
                             {"TARNEL_APP_PICK", picked.string()}});
  }

  std::vector<Json> drive(const served::Served& app, const Json& steps) {
    const std::string line = "cd " + shell_quote(shots_.path().string()) + " && HOME=" +
                             shell_quote(shots_.path().string()) + " FONTCONFIG_FILE=" + shell_quote(fonts_->string()) +
                             " NODE_PATH=" + shell_quote((*node_tools_ / "node_modules").string()) + " node " +
                             shell_quote((tarnel::testing::source_dir() / "app/tests/support/drive.js").string()) + " " +
                             shell_quote(app.address()) + " " + shell_quote(shots_.path().string()) + " 900 900 " +
                             shell_quote(steps.to_string()) + " 2>>" + shell_quote((shots_ / "node.log").string());
    auto out = Json::parse(run_shell(line));
    if (!out || !out->get("reads")) {
      ADD_FAILURE() << platform::read_file(shots_ / "node.log").value_or("") << app.log();
      return {};
    }
    const Json* errors = out->get("errors");
    EXPECT_TRUE(errors && errors->if_array() && errors->if_array()->empty()) << out->to_string();
    return *out->get("reads")->if_array();
  }

  // What the window handed the clipboard, the browser and the folder picker.
  Json seams(const served::Served& app) {
    auto said = Json::parse(run_shell("curl -s " + shell_quote(app.origin() + "/seams?token=" + app.token())));
    return said ? *said : Json();
  }

  void matches_golden(const std::string& name) {
    const fs::path shot = shots_ / name;
    ASSERT_TRUE(fs::exists(shot)) << name << "\n" << platform::read_file(shots_ / "node.log").value_or("");
    auto size = run_shell("identify -format '%w %h' " + shell_quote(shot.string()));
    long w = 0, h = 0;
    std::sscanf(size.c_str(), "%ld %ld", &w, &h);
    EXPECT_EQ(w, 440) << name << ": the dialog's width";
    const fs::path golden = tarnel::testing::source_dir() / "app/tests/views/goldens" / name;
    if (std::getenv("TARNEL_UPDATE_GOLDENS")) {
      fs::create_directories(golden.parent_path());
      fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
      return;
    }
    ASSERT_TRUE(fs::exists(golden)) << "no golden " << name << "; write them with TARNEL_UPDATE_GOLDENS=1";
    const long differ = served::differing_pixels(shot, golden);
    EXPECT_GE(differ, 0) << name << ": not comparable (sizes differ?)";
    EXPECT_LE(differ, std::max(20L, w * h / 500)) << name << ": " << differ << " pixels differ; screenshot in " << shot;
  }

  std::string git(const fs::path& folder, const std::string& line) {
    return run_shell("cd " + shell_quote(folder.string()) + " && " + line);
  }

  testing::tolva_server::TolvaServer tolva_;
  tarnel::testing::ScratchFolder root_;
  tarnel::testing::ScopedEnv env_;
  std::optional<fs::path> node_tools_;
  std::optional<fs::path> fonts_;
  tarnel::testing::ScratchFolder shots_;
};

TEST_F(DialogsInChromium, ANewGitGameIsTypedPickedAndMadeWithEnter) {
  const fs::path games = root_ / "games";
  auto app = serve({}, games);
  ASSERT_FALSE(app->address().empty()) << app->log();
  const auto reads = drive(
      *app, Json::array({id("click", "new-game"), id("wait", "game-name"), step("focused", Json(true)),
                         step("type", pair("game-name", "Castle")), id("click", "engine-godot"),
                         id("click", "kept-on-git"), id("click", "game-where"),
                         step("text", Json::str("Tarnel makes the folder \"Castle\" there and keeps")),
                         id("wait", "game-your-name"), step("type", pair("game-your-name", "Ada")),
                         step("type", pair("game-your-email", "ada@example.com")), id("hide", "game-within"),
                         step("shot", pair("new-game-git.png", "dialog-0")), step("key", Json::str("Enter")),
                         id("gone", "dialog-0"), id("wait", "footer-state")}));
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].as_str().value_or(""), "game-name") << "the name has the keyboard as the dialog opens";
  matches_golden("new-game-git.png");
  EXPECT_EQ(seams(*app).to_string(), R"({"copied":[],"opened":[],"asked":["Put the game here"]})");
  EXPECT_EQ(git(games / "Castle", "git log --format=%s%n%an"), "Begin Castle\nAda\n");
}

TEST_F(DialogsInChromium, AFolderWithPrivateLookingFilesIsMadeAGameWhenAsked) {
  const fs::path jar = root_ / "games" / "Jar";
  fs::create_directories(jar);
  tarnel::testing::ScratchFolder::write_file(jar / "level.txt", "one\n");
  tarnel::testing::ScratchFolder::write_file(jar / ".env", "SECRET=1\n");
  auto app = serve({jar.string()});
  ASSERT_FALSE(app->address().empty()) << app->log();
  const auto reads = drive(
      *app, Json::array({id("click", "make-it-a-game"), id("wait", "adopt-folder"), step("focused", Json(true)),
                         id("click", "engine-godot"), id("click", "kept-on-git"), id("wait", "adopt-your-name"),
                         step("type", pair("adopt-your-name", "Ada")),
                         step("type", pair("adopt-your-email", "ada@example.com")), id("click", "adopt"),
                         id("wait", "adopt-anyway"), id("hide", "adopt-folder"),
                         step("shot", pair("adopt-private.png", "dialog-0")), id("click", "adopt-anyway"),
                         id("gone", "dialog-0"), id("wait", "footer-state")}));
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].as_str().value_or("adopt").starts_with("adopt"))
      << "opened on the hosted backend, no field of the dialog takes the keyboard";
  matches_golden("adopt-private.png");
  EXPECT_EQ(git(jar, "git log --format=%s"), "Begin Jar\n");
  EXPECT_NE(git(jar, "git ls-files").find(".env"), std::string::npos);
}

TEST_F(DialogsInChromium, TheAccountDialogShowsTheAccountAndSignsOut) {
  const std::string session = tolva_.add_person({"ana", "Ana Lima", "ana@example.com"}, "ana-laptop");
  tolva_.set_member("castle", "ana", "owner");
  tolva_.set_member("band", "ana", "maker");
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) { keys.set_session_at(tolva_.base(), session); }));
  auto app = serve({});
  ASSERT_FALSE(app->address().empty()) << app->log();
  drive(*app, Json::array({id("click", "account"), id("wait", "account-teams"), id("hide", "home-email"),
                           step("shot", pair("account.png", "dialog-0")), id("click", "sign-out-here"),
                           id("wait", "home-sign-in")}));
  matches_golden("account.png");
}

}  // namespace
}  // namespace tarnel::app
