// Drawing the panel, and the clicks and typing on what it drew.
#include "app/dialogs/problem_block.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/views/setup/addresses.h"
#include "app/views/setup/setup.h"

namespace tarnel::app::views::setup {

using app::setup::GitHubState;
using messages::word;

namespace {

// The example link the input shows until something is pasted.
constexpr const char* kLinkExample = "https://tolva.example.com/team/game#key";

// The ids of the badge, icon and title are made from the row's id, so each row on the card needs
// an id of its own. `first` leaves out the class that draws a rule against the row above.
ui::Element row(std::string id, std::string icon, std::string title, ui::Element content, bool first) {
  ui::Element badge = ui::box(id + "-badge", {ui::icon(id + "-icon", std::move(icon))}).cls("badge setup-badge");
  return ui::row(id, {std::move(badge), ui::text(id + "-title", std::move(title)).cls("setup-name"),
                      std::move(content)})
      .cls(first ? "row setup-row" : "row setup-row setup-row-rule");
}

ui::Element done_label(std::string id, std::string words) {
  return ui::row(id, {ui::icon(id + "-icon", "circle-check").cls("small good"), ui::text(id + "-text", std::move(words))})
      .cls("row xs muted nowrap setup-label");
}

ui::Element waiting_label(std::string id, std::string words) {
  return ui::row(id, {ui::spinner(id + "-spinner"), ui::text(id + "-text", std::move(words))})
      .cls("row xs muted nowrap setup-label");
}

// The button keeps the plain id, which is the one handle() matches, and the tooltip around it
// takes the "-tip" one. `tip` is the text shown; `spoken` goes into the label attribute, as the
// button itself has no words.
ui::Element icon_button(std::string id, std::string icon, std::string tip, std::string spoken, bool off) {
  ui::Element button = ui::button(id, "").attr("icon", std::move(icon)).attr("label", std::move(spoken)).cls("small ghost icon-only");
  button.disabled(off);
  return ui::tooltip(id + "-tip", std::move(tip), std::move(button));
}

}  // namespace

// Off during any task, a look included, because run(), sign_in() and look() each turn away a
// second task while running_ is set.
ui::Element SetUp::button(std::string id, std::string words) const {
  ui::Element made = ui::button(std::move(id), std::move(words)).cls("small");
  return std::move(made.disabled(running_ != Running::None));
}

ui::Element SetUp::render() const {
  // Until the first look of the current path has answered there is nothing to draw. The code below
  // relies on this return when it dereferences signed_in_ or standing_.
  if (on_account_path() ? !signed_in_ : !standing_) return ui::box("setup-empty");
  // A look in progress does not hold the panel open, but other tasks do. The codes and the wait
  // for the installer are named again in `held` because `fixed` is false during a look even when
  // one of them is on screen.
  const bool fixed = !idle() && running_ != Running::Looking;
  const bool held = fixed || github_code_ || code_ || waiting_for_apple_;
  ui::Element head = ui::row("setup-head", {ui::text("setup-title", word("setup.title")).cls("setup-heading"),
                                            icon_button("put-setup-away", "x", word("common.put_away"),
                                                        word("setup.put_away_spoken"), held)})
                         .cls("row setup-head");
  // Both paths give a column with the id "setup-card", so the classes set below fit either one.
  ui::Element card = on_account_path() ? ui::column("setup-card", {draw_tarnel(*signed_in_)})
                                       : draw_git_rows();
  card.cls("column card setup-card");
  ui::Element panel = ui::column("setup", {std::move(head), std::move(card)}).cls("column setup");
  if (problem_) panel.child(dialogs::problem_block("setup-problem", *problem_));
  return panel;
}

ui::Element SetUp::draw_git_rows() const {
  const auto& standing = *standing_;
  const bool busy = running_ != Running::None;
  // The order matters: git once found wins over whatever else is going on. The wait for Apple's
  // installer begins after the install task has ended, so it shows up in waiting_for_apple_ and
  // not in running_.
  ui::Element git_content = standing.git ? done_label("git-done", word("setup.installed"))
                            : running_ == Running::InstallingGit ? waiting_label("git-installing", word("setup.installing"))
                            : !waiting_for_apple_ ? button("install-git", word("setup.install"))
                                                  : waiting_label("git-apple", word("setup.apple"));
  ui::Element lfs_content = ui::box("git-lfs-none");
  if (standing.git_lfs) {
    lfs_content = done_label("git-lfs-done", word("setup.installed"));
  } else if (running_ == Running::InstallingGitLfs) {
    lfs_content = waiting_label("git-lfs-installing", word("setup.installing"));
  } else {
    lfs_content = button("install-git-lfs", word("setup.install"));
    // Git LFS is offered only once git is there, the same rule install_git_lfs() keeps for itself.
    lfs_content.disabled(busy || !standing.git);
  }
  ui::Element github_content = ui::box("github-none");
  // Tasks come first, then a code that is out, then the last standing. While a code waits to be
  // typed running_ is None again and the standing may still say signed out, so testing the
  // standing earlier would bring back the sign-in button.
  if (running_ == Running::AskingGitHub) {
    github_content = waiting_label("github-asking", word("setup.asking"));
  } else if (running_ == Running::SigningOutOfGitHub) {
    github_content = waiting_label("github-signing-out", word("setup.signing_out"));
  } else if (github_code_) {
    github_content = waiting_label("github-waiting", word("setup.waiting"));
  } else if (standing.github.kind == GitHubState::Kind::SignedOut) {
    github_content = button("sign-in", word("setup.sign_in"));
    github_content.disabled(busy || !standing.git);
  } else {
    const std::string& login = standing.github.login;
    // GitHub may count as signed in without a known login; the row then says so in words instead
    // of showing a name.
    github_content =
        ui::row("github-signed-in", {done_label("signed-in", login.empty() ? word("setup.signed_in") : login),
                                     icon_button("sign-out", "log-out", word("setup.sign_out"),
                                                 word("setup.sign_out_spoken"), busy)})
            .cls("row nowrap");
  }
  ui::Element card = ui::column("setup-card", {row("setup-git", "git-branch", "Git", std::move(git_content), true),
                                               row("setup-git-lfs", "package", "Git LFS", std::move(lfs_content), false),
                                               row("setup-github", "github", "GitHub", std::move(github_content), false)});
  if (github_code_) card.child(draw_github_code(*github_code_));
  return card;
}

ui::Element SetUp::draw_github_code(const app::setup::Code& code) const {
  ui::Element row = ui::column("github-code", {ui::text("sign-in-code", code.user_code).cls("code-box mono")})
                        .cls("column setup-row-rule setup-code");
  // A page the browser is not given is still there to type by hand.
  if (!openable(code.verification_uri)) row.child(ui::text("github-code-page", code.verification_uri).cls("faint xs"));
  // These come from ui::button and not from the panel's own button(), so copying and cancelling
  // stay possible while a look is running.
  row.child(ui::row("github-code-buttons",
                    {ui::button("open-github", word("setup.copy_and_open")).attr("icon", "copy").cls("small"),
                     ui::button("cancel-sign-in", word("common.cancel")).cls("small")})
                .cls("row"));
  return row;
}

ui::Element SetUp::draw_tarnel(const app::setup::SignedIn& standing) const {
  // A key without a name counts as not signed in, as it does in unfinished(): the ways to sign in
  // are then drawn below the row.
  const bool here = standing.has_key && !standing.name.empty();
  ui::Element status = ui::box("tarnel-status");
  // Only these three tasks replace the status. In the others, such as Looking or AskingForCode, a
  // known name stays on screen, and without a name the status remains an empty box.
  switch (running_) {
    case Running::SigningInWithLink: status = waiting_label("tarnel-busy", word("setup.signing_in")); break;
    case Running::SigningOutOfTarnel: status = waiting_label("tarnel-busy", word("setup.signing_out")); break;
    case Running::WaitingInBrowser: status = waiting_label("tarnel-busy", word("setup.waiting_in_browser")); break;
    default:
      if (here) {
        status = ui::row("tarnel-status", {done_label("tarnel-done", standing.name)}).cls("row nowrap");
        // Signing out is offered for a session only; a name that comes with a key alone is shown
        // without the button.
        if (standing.has_session) {
          status.child(icon_button("sign-out-tarnel", "log-out", word("setup.sign_out"),
                                   word("setup.sign_out_tarnel_spoken"), running_ != Running::None));
        }
      }
  }
  ui::Element head = row("setup-tarnel", "user-round", word("setup.tarnel"), std::move(status), true);
  ui::Element whole = ui::column("setup-tarnel-whole", {std::move(head)}).cls("column");
  // Once signed in, or while joining_ is set, the head row is the whole card and neither the
  // buttons nor the link input are drawn.
  if (here || joining_) return whole;

  const bool idle_now = running_ == Running::None;
  ui::Element body = ui::column("setup-tarnel-body").cls("column setup-tarnel-body");
  // A code that is out takes the place of the buttons, while the link input below stays as another
  // way in.
  if (code_) {
    body.child(question::typed_code("tarnel-code", code_->device));
  } else {
    ui::Element buttons = ui::row("tarnel-ways").cls("row end");
    // During the wait for the browser, Cancel stands where the code button was. The browser button
    // stays beside it but is off, since running_ is not None.
    if (running_ == Running::WaitingInBrowser) {
      buttons.child(ui::button("cancel-tarnel-sign-in", word("common.cancel")).cls("small"));
    } else {
      ui::Element with_code = ui::button("sign-in-tarnel-code", word("setup.with_code")).cls("small");
      if (running_ == Running::AskingForCode) with_code.child(ui::spinner("sign-in-tarnel-code-spinner"));
      // The code is asked of the server in in_question(), so without one there is nothing to ask.
      // handle() tests this again before it reads the server.
      buttons.child(std::move(with_code.disabled(!in_question() || !idle_now)));
    }
    buttons.child(std::move(ui::button("sign-in-tarnel-browser", word("setup.in_browser")).cls("small").disabled(!idle_now)));
    body.child(std::move(buttons));
  }
  body.child(ui::text("tarnel-or-link", word("setup.or_a_link")).cls("xs muted"));
  body.child(ui::input(kLinkInput, link_, kLinkExample));
  ui::Element go = ui::button("sign-in-tarnel", word("setup.sign_in")).cls("small primary");
  if (running_ == Running::SigningInWithLink) go.child(ui::spinner("sign-in-tarnel-spinner"));
  // Enter in the input reaches sign_in_to_tarnel() without passing this button, so a condition
  // added only here would not cover that way.
  body.child(ui::row("tarnel-link-row", {std::move(go.disabled(!idle_now || !link_usable()))}).cls("row end"));
  whole.child(std::move(body));
  return whole;
}

// True means the event was the panel's and is used up; false leaves it to the caller. The link
// input is sorted out first, as it is the only element here whose typing and keys matter; after it
// only clicks count.
bool SetUp::handle(const ui::Event& event) {
  if (event.id == kLinkInput) {
    if (event.type == ui::Event::Type::Input) {
      link_ = event.value;
      // The sign-in button is on or off by what link_ holds, so each keystroke needs a new
      // drawing.
      redraw();
      return true;
    }
    if (event.type == ui::Event::Type::Key && event.value == "Enter" && !event.control && !event.alt) {
      sign_in_to_tarnel();
      return true;
    }
    // Other keys are the window's shortcuts.
    return false;
  }
  if (event.type != ui::Event::Type::Click) return false;
  // The ids in the code panel are made from this box id, such as "cancel-tarnel-code", and so are
  // not in the table below.
  if (code_pressed("tarnel-code", event.id)) return true;
  // Each entry pairs a drawn button's id with a method that takes no arguments. A new button needs
  // an entry here, or its click falls through to the false at the end.
  static const std::pair<const char*, void (SetUp::*)()> kClicks[] = {
      {"put-setup-away", &SetUp::put_away},
      {"install-git", &SetUp::install_git},
      {"install-git-lfs", &SetUp::install_git_lfs},
      {"sign-in", &SetUp::sign_in},
      {"open-github", &SetUp::copy_and_open},
      {"cancel-sign-in", &SetUp::cancel_github_code},
      {"sign-out", &SetUp::sign_out},
      {"sign-in-tarnel-browser", &SetUp::sign_in_at_browser},
      {"cancel-tarnel-sign-in", &SetUp::stop_browser},
      {"sign-in-tarnel", &SetUp::sign_in_to_tarnel},
      {"sign-out-tarnel", &SetUp::sign_out_of_tarnel},
  };
  for (const auto& [id, act] : kClicks) {
    if (event.id == id) {
      (this->*act)();
      return true;
    }
  }
  // Kept out of the table because its method takes the server. The click is used up even when no
  // server is in question.
  if (event.id == "sign-in-tarnel-code") {
    if (in_question()) sign_in_with_code(in_question()->server);
    return true;
  }
  return false;
}

}  // namespace tarnel::app::views::setup
