#pragma once
// The set-up panel: what this computer still needs for the open game, and
// the buttons that fix it. The main window holds it for as long as it
// lives and draws it at the top of its content; the sign-in panel, the
// account dialog and the join dialog drive its account sign-in and read
// its state through a weak handle.
//
// Everything here runs on the UI thread. Each background call comes back
// through a weak handle on the panel, and a result that no longer matches
// what the panel is waiting for (another game in question, a newer code, a
// cancelled sign-in) is dropped.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/clock.h"
#include "app/ui/element.h"
#include "app/ui/entity.h"
#include "app/ui/screen.h"
#include "app/views/host/host.h"
#include "app/views/setup/calls.h"
#include "app/views/setup/question.h"
#include "app/work/work.h"
#include "tolva_client/address.h"
#include "tolva_client/server.h"

namespace tarnel::app::views::setup {

// The one task of its own the panel runs at a time.
enum class Running {
  None,
  Looking,
  InstallingGit,
  InstallingGitLfs,
  AskingGitHub,
  SigningOutOfGitHub,
  SigningInWithLink,
  WaitingInBrowser,
  SigningOutOfTarnel,
  AskingForCode,
};

// The GitHub picture of a login, as GitHub sent it (64 px).
struct Picture {
  std::string login;
  std::string bytes;
};

// A sign-in code of the account row, and the server that gave it.
struct ShownCode {
  std::string server;
  tolva_client::Device device;
};

// Server, team and game; the key a link carries does not make another game.
bool same_game(const tolva_client::Address& a, const tolva_client::Address& b);
bool same_game(const std::optional<tolva_client::Address>& a, const std::optional<tolva_client::Address>& b);

class SetUp : public std::enable_shared_from_this<SetUp> {
 public:
  // `on_ossel`: the folder the window opens is a game kept on the hosted
  // backend (false without a folder). The panel looks at once.
  static std::shared_ptr<SetUp> make(Host& host, bool on_ossel, Calls calls = {});
  SetUp(const SetUp&) = delete;
  SetUp& operator=(const SetUp&) = delete;

  // What the computer has, looked at again.
  void look();
  // The open game's address after the window's work; a new one empties
  // the link input and looks.
  void about(const std::optional<tolva_client::Address>& game);
  void set_key_refused(bool refused) { key_refused_ = refused; }
  // The join dialog's game, or none when it no longer joins one.
  void joining(const std::optional<tolva_client::Address>& address);
  // The window switched to another folder.
  void turn_to(bool on_ossel);
  // The menu's entry: shows the panel until it is put away.
  void open_from_menu();
  void put_away();

  // Whether set-up is still needed, and whether the window draws the
  // panel, given the window's own idea of whether set-up is needed.
  bool unfinished() const;
  bool shown(bool needed) const;
  // Idle enough that the window may look again when it becomes active.
  bool idle() const;

  // The GitHub picture of the current login, when fetched.
  const Picture* picture() const;

  // Installing and GitHub.
  void install_git();
  void install_git_lfs();
  void sign_in();
  void copy_and_open();
  void cancel_github_code();
  void sign_out();

  // The account row's ways in and out; see `Home` and the join dialog.
  void sign_in_at_browser();
  void sign_in_to_server(const std::string& server);
  void sign_in_with_code(const std::string& server);
  void cancel_code();
  // The Cancel of a browser sign-in: the task stops before its next look.
  void stop_browser();
  void sign_in_to_tarnel();
  void sign_out_of_tarnel();
  // A view that signed this computer out itself.
  void signed_out();
  // The code panel's buttons, wherever it is drawn (its box id tells).
  void copy_code();
  void open_code_page();
  bool code_pressed(std::string_view box_id, std::string_view clicked);

  // Drawing and the events of what it drew; false for anyone else's.
  ui::Element render() const;
  bool handle(const ui::Event& event);

  // What the panel knows, for the views that read it.
  Running running() const { return running_; }
  bool on_account_path() const { return on_ossel_ || joining_.has_value(); }
  const std::optional<app::setup::Standing>& standing() const { return standing_; }
  const std::optional<app::setup::SignedIn>& signed_in() const { return signed_in_; }
  const std::optional<work::Problem>& problem() const { return problem_; }
  const std::optional<app::setup::Code>& github_code() const { return github_code_; }
  const std::optional<ShownCode>& code() const { return code_; }
  const std::optional<tolva_client::Address>& game() const { return game_; }
  const std::optional<tolva_client::Address>& joining() const { return joining_; }
  // The game the account row is about: the one joined, else the open one.
  const std::optional<tolva_client::Address>& in_question() const { return joining_ ? joining_ : game_; }
  bool waiting_for_apple() const { return waiting_for_apple_; }
  bool opened() const { return opened_; }
  bool away() const { return away_; }
  bool key_refused() const { return key_refused_; }
  const std::string& link() const { return link_; }
  std::uint64_t attempt() const { return attempt_; }
  std::uint64_t github_generation() const { return github_generation_; }

  // What the computer has changed (a sign-in, an install, a sign-out).
  ui::Subscription on_changed(std::function<void()> listener);
  // Any change of what the panel shows.
  ui::Subscription observe(std::function<void()> observer);

  // The element id of the link input, and the example it shows.
  static constexpr const char* kLinkInput = "tarnel-link";

 private:
  struct Listeners;
  SetUp(Host& host, bool on_ossel, Calls calls);

  void redraw();
  void changed();
  std::weak_ptr<SetUp> weak() { return weak_from_this(); }

  // The git path.
  void took_look(app::setup::Standing result);
  void fetch_picture(const std::string& login);
  void run(Running task, std::function<app::setup::SetUpPair()> call);
  void wait_for_apple();
  void check_for_git(ui::Instant deadline);
  void poll_github(std::uint64_t generation, app::setup::Code code, ui::Millis interval, ui::Instant deadline);
  void took_github(std::uint64_t generation, std::expected<app::setup::Waiting, work::Problem> answer,
                   app::setup::Code code, ui::Millis interval, ui::Instant deadline);

  // The account path.
  void look_at_tarnel();
  void took_sign_in(std::optional<work::Problem> problem, bool cancelled);
  void with_tarnel(std::function<app::setup::SignInTriple()> operation);
  void look_in_browser(std::string server, std::shared_ptr<account::Begun> begun,
                       std::shared_ptr<std::atomic<bool>> stop);
  void ask_for_code(std::uint64_t number, ui::Millis wait, ui::Instant deadline);
  void took_code_answer(std::uint64_t number, server::Or<server::Typed> answer, ui::Millis wait,
                        ui::Instant deadline);
  bool code_current(std::uint64_t number) const { return code_ && attempt_ == number; }
  bool link_usable() const;

  // Drawing.
  ui::Element draw_git_rows() const;
  ui::Element draw_github_code(const app::setup::Code& code) const;
  ui::Element draw_tarnel(const app::setup::SignedIn& standing) const;
  ui::Element button(std::string id, std::string text) const;

  Host& host_;
  Calls calls_;
  std::optional<app::setup::Standing> standing_;
  std::optional<work::Problem> problem_;
  std::optional<app::setup::Code> github_code_;
  std::optional<Picture> picture_;
  std::optional<std::string> fetching_;
  std::optional<tolva_client::Address> game_;
  std::optional<tolva_client::Address> joining_;
  std::optional<app::setup::SignedIn> signed_in_;
  bool on_ossel_ = false;
  bool key_refused_ = false;
  std::optional<ShownCode> code_;
  std::string link_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t github_generation_ = 0;
  std::uint64_t attempt_ = 0;
  bool waiting_for_apple_ = false;
  bool opened_ = false;
  bool away_ = false;
  Running running_ = Running::None;
  ui::Timer github_timer_;
  ui::Timer code_timer_;
  ui::Timer browser_timer_;
  ui::Timer apple_timer_;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace tarnel::app::views::setup
