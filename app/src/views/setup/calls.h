#pragma once
// The set-up panel's calls into the computer and the servers, each one
// blocking and run off the UI thread. The panel takes them as values so
// that its tests can answer in their own time and order.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/browser_sign_in.h"
#include "app/server/account.h"
#include "app/setup/github_sign_in.h"
#include "app/setup/jobs.h"
#include "app/setup/picture.h"
#include "app/setup/standing.h"
#include "app/setup/tolva_sign_in.h"
#include "app/work/work.h"
#include "tolva_client/address.h"
#include "tolva_client/server.h"

namespace tarnel::app::views::setup {

// The size the panel and the window's header show the GitHub picture at.
inline constexpr std::uint32_t kPictureSize = 64;

// One look at a browser sign-in's listener, never waiting for another
// connection: true once the browser came back and the session is kept.
std::expected<bool, work::Problem> look_once_at_browser(const std::string& server, account::Begun& begun);

struct Calls {
  // The git path.
  std::function<app::setup::Standing()> look = &app::setup::look;
  std::function<bool()> git_installed = &app::setup::git_installed;
  std::function<app::setup::SetUpPair()> install_git = &app::setup::install_git_then_look;
  std::function<app::setup::SetUpPair()> install_git_lfs = &app::setup::install_git_lfs_then_look;
  std::function<app::setup::SetUpPair()> sign_out_of_github = &app::setup::sign_out_of_github_then_look;
  std::function<std::expected<app::setup::Code, work::Problem>()> begin_github = &app::setup::begin_sign_in;
  std::function<std::expected<app::setup::Waiting, work::Problem>(const app::setup::Code&)> ask_github =
      &app::setup::ask_after;
  std::function<std::optional<std::string>(const std::string& login)> fetch_picture =
      [](const std::string& login) { return app::setup::fetch_picture(login, kPictureSize); };

  // The account path.
  std::function<app::setup::SignedIn(const tolva_client::Address&)> signed_in = &app::setup::signed_in;
  std::function<app::setup::SignInTriple(tolva_client::Address, std::string)> sign_in_with_link =
      &app::setup::sign_in_with_link;
  std::function<app::setup::SignInTriple(tolva_client::Address)> sign_out_of_server =
      &app::setup::sign_out_of_server;
  std::function<std::expected<std::shared_ptr<account::Begun>, work::Problem>(const std::string&,
                                                                             const app::setup::OpenPage&)>
      begin_at_browser = &app::setup::begin_at_browser;
  std::function<std::expected<bool, work::Problem>(const std::string&, account::Begun&)> look_at_browser =
      &look_once_at_browser;
  std::function<server::Or<tolva_client::Device>(std::string_view)> begin_code = &server::begin_code;
  std::function<server::Or<server::Typed>(std::string_view, const tolva_client::Device&)> look_for_code =
      &server::look_for_code;
  // Opens the sign-in page of a browser sign-in; false when no browser
  // could be started.
  app::setup::OpenPage open_page = [](const std::string& page) { return account::open_browser(page); };
};

}  // namespace tarnel::app::views::setup
