// The set-up panel in its states, drawn by the page's own script and style
// sheet in headless chromium above the window's content, against golden
// screenshots.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R SetUpGoldens
#include <gtest/gtest.h>

#include <functional>

#include "app/look/look.h"
#include "app/page/page.h"
#include "app/ui/diff.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/served_app.h"
#include "views/setup/panel.h"

namespace tarnel::app::views::setup {
namespace {

namespace fs = std::filesystem;
using app::setup::GitHubState;
using tarnel::testing::shell_quote;
using namespace testing;

struct Shot {
  const char* name;
  // Brings a fresh panel to the state to draw.
  std::function<std::shared_ptr<Panel>(views_testing::FakeHost&, const std::shared_ptr<Script>&)> made;
};

std::shared_ptr<Panel> git_path(views_testing::FakeHost& host, const std::shared_ptr<Script>& script,
                                app::setup::Standing standing, std::function<void(Calls&)> change = {}) {
  script->looks = {std::move(standing)};
  Calls calls = scripted(script);
  if (change) change(calls);
  auto panel = Panel::make(host, false, calls);
  host.jobs.settle();
  return panel;
}

std::shared_ptr<Panel> account_path(views_testing::FakeHost& host, const std::shared_ptr<Script>& script,
                                    app::setup::SignedIn account, std::function<void(Calls&)> change = {}) {
  script->account = std::move(account);
  Calls calls = scripted(script);
  if (change) change(calls);
  auto panel = Panel::make(host, true, calls);
  panel->about(address("https://tolva.example.com", "jar"));
  host.jobs.settle();
  return panel;
}

const Shot kShots[] = {
    {"git-lfs-missing",
     [](auto& host, const auto& script) { return git_path(host, script, standing(true, false)); }},
    {"github-code",
     [](auto& host, const auto& script) {
       auto panel = git_path(host, script, standing(true, true), [](Calls& calls) {
         calls.begin_github = [] {
           return std::expected<app::setup::Code, work::Problem>(app::setup::Code{
               .user_code = "WDJB-MJHT", .verification_uri = "https://github.com/login/device", .device_code = "d",
               .interval = 5, .expires_in = 900});
         };
       });
       panel->sign_in();
       host.jobs.settle();
       return panel;
     }},
    {"github-signed-in-problem",
     [](auto& host, const auto& script) {
       auto panel = git_path(host, script, standing(true, true, GitHubState::Kind::SignedIn, "ada"), [](Calls& calls) {
         calls.sign_out_of_github = [] {
           return app::setup::SetUpPair{std::unexpected(problem("The sign-in could not be removed.")),
                                        standing(true, true, GitHubState::Kind::SignedIn, "ada")};
         };
       });
       panel->sign_out();
       host.jobs.settle();
       return panel;
     }},
    {"account-signed-out",
     [](auto& host, const auto& script) {
       auto panel = account_path(host, script, {});
       panel->handle(typing(Panel::kLinkInput, "https://tolva.example.com/studio/jar#k3y"));
       return panel;
     }},
    {"account-code",
     [](auto& host, const auto& script) {
       auto panel = account_path(host, script, {}, [](Calls& calls) {
         calls.begin_code = [](std::string_view) {
           return server::Or<tolva_client::Device>(tolva_client::Device{
               .device_code = "d", .user_code = "KQ7P-2MXD", .verification_uri = "https://tolva.example.com/device",
               .verification_uri_complete = "", .expires_in = 600, .interval = 5});
         };
       });
       panel->sign_in_with_code("https://tolva.example.com");
       host.jobs.settle();
       return panel;
     }},
    {"account-signed-in",
     [](auto& host, const auto& script) {
       return account_path(host, script, {.name = "Ana Lima", .has_key = true, .has_session = true});
     }},
};

class SetUpGoldens : public ::testing::TestWithParam<Shot> {
 protected:
  void SetUp() override {
    if (const auto missing = served::missing_browser_tools(node_tools_)) {
      if (std::getenv("CI")) FAIL() << *missing;
      GTEST_SKIP() << *missing;
    }
    fonts_ = served::chosen_fonts(shots_);
    if (!fonts_) GTEST_SKIP() << "DejaVu Sans is missing";
    ::setenv("FONTCONFIG_FILE", fonts_->c_str(), 1);
  }

  fs::path write_page(const Shot& shot) {
    views_testing::FakeHost host;
    auto panel = shot.made(host, std::make_shared<Script>());
    ui::Element root = ui::column("companion", {ui::box("set-up-place", {panel->render()}).cls("set-up-place"),
                                                ui::text("under", "The window beneath")})
                           .cls("companion");
    const std::string patches = ui::to_json(ui::diff(nullptr, root)).to_string();
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>" + look::style_sheet() +
        "</style></head><body><div id=\"mount\"></div><script>window.webkit = {messageHandlers: {tarnel: "
        "{postMessage() {}}}};</script><script>" +
        page::page_script() + "</script><script>window.tarnel.apply(" + Json::str(patches).to_string() +
        ");</script></body></html>";
    const fs::path path = shots_ / (std::string(shot.name) + ".html");
    shots_.write(path.filename(), html);
    return path;
  }

  std::optional<fs::path> node_tools_;
  std::optional<fs::path> fonts_;
  tarnel::testing::ScratchFolder shots_;
};

constexpr int kWidth = 640;
constexpr int kHeight = 420;

TEST_P(SetUpGoldens, EachState) {
  const Shot& shot = GetParam();
  const fs::path html = write_page(shot);
  const std::string name = std::string("setup-") + shot.name + ".png";
  const std::string line = "HOME=" + shell_quote(shots_.path().string()) + " FONTCONFIG_FILE=" +
                           shell_quote(fonts_->string()) + " NODE_PATH=" +
                           shell_quote((*node_tools_ / "node_modules").string()) + " node " +
                           shell_quote((tarnel::testing::source_dir() / "app/tests/support/shoot_page.js").string()) + " " +
                           shell_quote(html.string()) + " " + shell_quote((shots_ / name).string()) + " " +
                           std::to_string(kWidth) + " " + std::to_string(kHeight) + " 2>>" +
                           shell_quote((shots_ / "node.log").string());
  auto looks = Json::parse(served::run_shell(line));
  ASSERT_TRUE(looks && looks->if_object()) << platform::read_file(shots_ / "node.log").value_or("");
  const Json* errors = looks->get("errors");
  EXPECT_TRUE(errors && errors->if_array() && errors->if_array()->empty()) << looks->to_string();

  const fs::path goldens = tarnel::testing::source_dir() / "app/tests/views/setup/goldens";
  if (std::getenv("TARNEL_UPDATE_GOLDENS")) {
    fs::create_directories(goldens);
    fs::copy_file(shots_ / name, goldens / name, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(goldens / name)) << "no golden " << name << "; write them with TARNEL_UPDATE_GOLDENS=1";
  const long differ = served::differing_pixels(shots_ / name, goldens / name);
  EXPECT_GE(differ, 0) << name << ": not comparable";
  EXPECT_LE(differ, kWidth * kHeight / 500) << name << ": " << differ << " pixels differ; screenshot in " << shots_ / name;
}

INSTANTIATE_TEST_SUITE_P(Panel, SetUpGoldens, ::testing::ValuesIn(kShots), [](const auto& info) {
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tarnel::app::views::setup
