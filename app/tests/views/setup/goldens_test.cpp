// The set-up panel in its states, drawn by the page's own script and style
// sheet in headless chromium above the window's content, against golden
// screenshots.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R SetUpGoldens
#include <gtest/gtest.h>

#include <functional>

#include "json/json.h"
#include "support/built_paths.h"
#include "support/goldens.h"
#include "views/setup/panel.h"

namespace tarnel::app::views::setup {
namespace {

namespace fs = std::filesystem;
using app::setup::GitHubState;
using namespace testing;

// One golden screenshot: the name becomes part of the file name and of the test name, and the
// function builds the state afresh for its own host and script.
struct Shot {
  const char* name;
  // Brings a fresh panel to the state to draw.
  std::function<std::shared_ptr<Panel>(views_testing::FakeHost&, const std::shared_ptr<Script>&)> made;
};

// Makes a panel on the git path, the false given to Panel::make, and runs its first look to the
// end. The look and any changed calls must be in place before make, which takes the calls; a
// change made to them afterwards would not reach the panel.
std::shared_ptr<Panel> git_path(views_testing::FakeHost& host, const std::shared_ptr<Script>& script,
                                app::setup::Standing standing, std::function<void(Calls&)> change = {}) {
  script->looks = {std::move(standing)};
  Calls calls = scripted(script);
  if (change) change(calls);
  auto panel = Panel::make(host, false, calls);
  host.jobs.settle();
  return panel;
}

// The same for the account path. The panel is told the game's address before the queue is settled,
// so the work that runs then already knows which game it is for.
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
       // A fixed code in place of a request keeps the picture the same from run to run. The clock
       // is not advanced afterwards, so the panel is drawn while still waiting for the person.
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
       // The failed sign-out returns a problem together with a standing that is still signed in,
       // so the picture holds both the message and ada's row.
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
       // The link is typed but not sent, so the picture shows a filled field on a panel that is
       // still signed out.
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
       // Starts the sign-in and settles it, so that the code from begin_code is on the panel when
       // it is drawn.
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
  // FONTCONFIG_FILE has to be set before the text is drawn, as the fonts decide how it looks. The
  // variable belongs to the whole process and stays set after the test.
  void SetUp() override {
    TARNEL_REQUIRE_BROWSER(browser_);
    ::setenv("FONTCONFIG_FILE", browser_.fonts().c_str(), 1);
  }

  // The panel above the window's content.
  static ui::Element page_of(const Shot& shot) {
    // Host and panel end with this function, so the returned tree must hold all that is to be
    // drawn. The host comes first because the panel refers to it and has to go before it.
    views_testing::FakeHost host;
    auto panel = shot.made(host, std::make_shared<Script>());
    return ui::column("companion", {ui::box("set-up-place", {panel->render()}).cls("set-up-place"),
                                    ui::text("under", "The window beneath")})
        .cls("companion");
  }

  goldens::Browser browser_;
};

// The size is used for both the shot and its tolerance; changing it means writing the goldens
// again.
constexpr int kWidth = 640;
constexpr int kHeight = 420;

TEST_P(SetUpGoldens, EachState) {
  const Shot& shot = GetParam();
  // For example, "github-code" is kept as setup-github-code.png.
  const std::string name = std::string("setup-") + shot.name + ".png";
  const auto looks = browser_.shoot_page(page_of(shot), name, kWidth, kHeight);
  // The lines below read through looks, so a failed shot has to end the test here.
  ASSERT_TRUE(looks);
  goldens::expect_no_errors(*looks);
  browser_.matches_golden(name, tarnel::testing::source_dir() / "app/tests/views/setup/goldens",
                          goldens::tolerance(kWidth, kHeight));
}

// GoogleTest takes letters, digits and underscores in these names, so "git-lfs-missing" becomes
// "gitlfsmissing". Two shots whose names differ by dashes alone would clash.
INSTANTIATE_TEST_SUITE_P(Panel, SetUpGoldens, ::testing::ValuesIn(kShots), [](const auto& info) {
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tarnel::app::views::setup
