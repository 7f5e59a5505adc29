/*
 * Draws the account dialog around a home panel and runs its sign-outs in the background. A click
 * reaches handle, which offers it to the home panel first and then starts a sign-out through ask.
 * While asking_ holds a value no second sign-out starts, the sign-out buttons are disabled and the
 * one clicked spins. When the outcome arrives, asking_ is cleared, a failure is kept in problem_
 * for the next frame, and the home panel looks again at the account from which the lists are
 * drawn.
 */
#include "app/views/account_view/account.h"

#include <algorithm>
#include <utility>

#include "app/dialogs/problem_block.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/words/words.h"

namespace tarnel::app::views::account_view {

using messages::word;

namespace {

// A role without words of its own is shown just as it came.
std::string role_words(const std::string& role) {
  if (role == "owner") return word("account.owner");
  if (role == "maker") return word("account.maker");
  if (role == "player") return word("account.player");
  return role;
}

ui::Element list(const std::string& id, std::string label, std::vector<ui::Element> rows) {
  return dialogs::labelled_field(id + "-field", std::move(label),
                                 {ui::column(id, std::move(rows)).cls("column account-list")});
}

}  // namespace

std::shared_ptr<AccountView> AccountView::make(Host& host, std::shared_ptr<home::SetUpSide> setup, std::string server,
                                               Calls calls) {
  // The constructor is private, so make_shared cannot reach it. The set-up side is copied here and
  // moved into the home panel on the next line, so the view and the panel share one.
  std::shared_ptr<AccountView> view(new AccountView(host, setup, std::move(calls)));
  view->home_ = home::Home::make(host, std::move(setup), std::move(server), false, view->calls_.home);
  view->home_changes_ = view->home_->observe([&host] { host.redraw(); });
  return view;
}

AccountView::AccountView(Host& host, std::shared_ptr<home::SetUpSide> setup, Calls calls)
    : host_(host), setup_(std::move(setup)), calls_(std::move(calls)) {}

void AccountView::sign_out_of(const std::string& session) {
  // The click may have been made before the buttons were drawn disabled, so the handler checks for
  // itself that nothing is running.
  if (asking()) return;
  // The call, the server and the session are captured by value: the operation runs in the
  // background and does not reach into the view. The false at the end says that this computer
  // stays signed in, so the set-up side is not told.
  ask(session, [call = calls_.sign_out_of, server = home_->server(), session]() -> std::optional<work::Problem> {
    auto done = call(server, session);
    if (!done) return std::move(done.error());
    return std::nullopt;
  }, false);
}

void AccountView::sign_out(bool everywhere) {
  if (asking()) return;
  // Everywhere{true} and Everywhere{false} tell the two buttons apart, so the spinner appears only
  // in the one clicked.
  ask(Everywhere{everywhere},
      [call = calls_.sign_out, server = home_->server(), everywhere]() -> std::optional<work::Problem> {
        // The lines a sign-out says are not shown: the dialog shows the
        // state after it.
        auto done = call(server, everywhere);
        if (!done) return std::move(done.error());
        return std::nullopt;
      },
      true);
}

// Runs `operation` in the background and returns at once; the outcome is taken in by the function
// the background work hands back. The state is set and the old problem cleared before the redraw,
// so the frame drawn meanwhile has the spinner and no longer shows the last failure.
void AccountView::ask(Asking asking, std::function<std::optional<work::Problem>()> operation, bool signed_this_out) {
  asking_ = std::move(asking);
  problem_.reset();
  host_.redraw();
  // This needs a shared pointer to own the view already, which make sees to. The weak pointer does
  // not keep the dialog alive while the operation runs; if it is gone by then, there is nothing
  // left to update.
  std::weak_ptr<AccountView> weak = weak_from_this();
  host_.executor().background([weak, operation = std::move(operation), signed_this_out]() -> ui::Apply {
    auto problem = operation();
    return [weak, problem = std::move(problem), signed_this_out]() mutable {
      auto view = weak.lock();
      if (!view) return;
      // Cleared after a failure too, or asking() would stay true and every later sign-out would be
      // turned away.
      view->asking_ = std::monostate{};
      view->problem_ = std::move(problem);
      // Whether it failed or not, what the server holds now is shown.
      // The set-up panel hears of this computer's sign-out and tells the
      // sign-in panel; a window without one still shows the state after.
      if (signed_this_out) view->setup_->signed_out();
      view->home_->look();
      view->host_.redraw();
    };
  });
}

// Two variants are equal when they hold the same alternative with equal values, so a session id
// matches its own computer's button and neither of the other two.
bool AccountView::spins(const Asking& asking) const { return asking_ == asking; }

ui::Element AccountView::body() const {
  ui::Element body = ui::column("account-view", {home_->render()}).cls("column account-view");
  if (problem_) body.child(dialogs::problem_block("account-problem", *problem_));
  // Without an account only the home panel is drawn, with the problem under it if there is one.
  if (const auto* account = home_->account()) body.child(draw_signed_in(*account));
  return body;
}

ui::Element AccountView::draw_signed_in(const server::Account& account) const {
  ui::Element part = ui::column("account-signed-in").cls("column home");
  if (account.teams.empty()) {
    part.child(dialogs::labelled_field(
        "account-teams-field", word("account.teams"),
        {ui::box("account-no-team", {dialogs::faint_note("account-no-team-note", word("home.no_team"))})}));
  } else {
    std::vector<ui::Element> rows;
    for (std::size_t i = 0; i < account.teams.size(); ++i) {
      const auto& team = account.teams[i];
      // The index keeps the ids of the rows apart: Screen::show refuses a tree in which an id
      // comes twice.
      const std::string n = std::to_string(i);
      rows.push_back(ui::row("account-team-" + n,
                             {ui::icon("account-team-icon-" + n, "users").cls("muted"),
                              ui::text("account-team-name-" + n, team.name).cls("strong ellipsis grow shrink"),
                              ui::text("account-team-role-" + n, role_words(team.role)).cls("xs muted fixed")})
                         .cls("row account-row"));
    }
    part.child(list("account-teams", word("account.teams"), std::move(rows)));
  }
  if (!account.computers.empty()) {
    std::vector<ui::Element> rows;
    for (std::size_t i = 0; i < account.computers.size(); ++i) rows.push_back(draw_computer(account.computers[i], i));
    part.child(list("account-computers", word("account.computers"), std::move(rows)));
  }
  // The button for every computer is drawn only when the list has a computer other than this one.
  const bool others = std::ranges::any_of(account.computers, [](const auto& c) { return !c.this_one; });
  std::vector<ui::Element> buttons;
  // The spinner's id is built from the button's: "sign-out-here" gets "sign-out-here-spinner".
  auto spinning = [&](ui::Element button, bool spin) {
    if (spin) button.child(ui::spinner(button.id + "-spinner"));
    return button;
  };
  if (others) {
    buttons.push_back(spinning(ui::button("sign-out-everywhere", word("account.sign_out_everywhere"))
                                   .cls("outline")
                                   .disabled(asking()),
                               spins(Everywhere{true})));
  }
  ui::Element here = ui::button("sign-out-here", word("setup.sign_out")).cls("outline").disabled(asking());
  here.child(ui::icon("sign-out-here-icon", "log-out"));
  buttons.push_back(spinning(std::move(here), spins(Everywhere{false})));
  buttons.push_back(ui::button("account-done", word("account.done")).cls("primary"));
  part.child(dialogs::button_row("account-buttons", std::move(buttons)));
  return part;
}

ui::Element AccountView::draw_computer(const server::Computer& computer, std::size_t index) const {
  const std::string n = std::to_string(index);
  ui::Element row = ui::row("account-computer-" + n).cls("row account-row");
  row.child(ui::icon("account-computer-icon-" + n, "monitor").cls(computer.this_one ? "accent" : "muted"));
  row.child(ui::column("account-computer-words-" + n,
                       {ui::text("account-computer-name-" + n, computer.name).cls("strong ellipsis"),
                        ui::text("account-computer-when-" + n,
                                 computer.this_one
                                     ? word("account.this_computer")
                                     : word("account.last_used",
                                            {{"when", words::ago(static_cast<std::int64_t>(computer.last_used))}}))
                            .cls("xs muted")})
                .cls("column home-who"));
  // This computer's own row has no button, as "sign-out-here" does that work. The button's id ends
  // in the row's index, which handle reads back; its text is empty, so the label names the
  // computer instead.
  if (!computer.this_one) {
    ui::Element button = ui::button("sign-out-computer-" + n, "")
                             .attr("label", word("account.sign_out_computer_spoken", {{"computer", computer.name}}))
                             .cls("ghost")
                             .disabled(asking());
    button.child(ui::icon("sign-out-computer-icon-" + n, "log-out"));
    // Matched by session id and not by index, so the spinner stays with its computer if the list
    // comes back in another order.
    if (spins(Asking{computer.id})) button.child(ui::spinner(button.id + "-spinner"));
    row.child(ui::tooltip("sign-out-computer-tip-" + n, word("account.sign_out_computer"), std::move(button)));
  }
  return row;
}

ui::DialogFrame AccountView::frame() {
  ui::DialogFrame frame;
  frame.title = word("account.title");
  frame.width = 440;
  frame.body = body();
  return frame;
}

// True means the event was dealt with, even if nothing came of it. What the home panel takes never
// gets to the checks below.
bool AccountView::handle(const ui::Event& event) {
  if (home_->handle(event)) return true;
  if (event.type != ui::Event::Type::Click) return false;
  if (event.id == "account-done") {
    host_.close(*this);
    return true;
  }
  if (event.id == "sign-out-everywhere") return sign_out(true), true;
  if (event.id == "sign-out-here") return sign_out(false), true;
  if (event.id.starts_with("sign-out-computer-")) {
    const auto* account = home_->account();
    const std::string n = event.id.substr(std::string_view("sign-out-computer-").size());
    if (!account) return true;
    // The ending is compared as text with each index: "sign-out-computer-2" picks computers[2],
    // and an ending that is no index in the present list matches none. This computer is passed
    // over here as well.
    for (std::size_t i = 0; i < account->computers.size(); ++i) {
      if (std::to_string(i) == n && !account->computers[i].this_one) sign_out_of(account->computers[i].id);
    }
    return true;
  }
  return false;
}

}  // namespace tarnel::app::views::account_view
