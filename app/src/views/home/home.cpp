/*
 * Shows who is signed in to a server and, where a team is needed, lets the person choose one or
 * name a new one. Changes in the set-up side come in through two subscriptions: one starts a new
 * look at the account, the other only tells observers and redraws. An answer passes through took,
 * which updates the account and applies the team rule before the redraw. Other code reads the
 * outcome through team and address.
 */
#include "app/views/home/home.h"

#include <algorithm>
#include <utility>

#include "app/dialogs/problem_block.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/server/addresses.h"
#include "app/ui/kit.h"
#include "text/text.h"

namespace tarnel::app::views::home {

using messages::word;

namespace {

// Compares the problems field by field; shown_problem uses it to tell an old problem from a new
// one.
bool same_problem(const work::Problem& a, const work::Problem& b) {
  return a.list == b.list && a.pairs == b.pairs && a.names == b.names && a.message == b.message &&
         a.details == b.details && a.hints == b.hints && a.kind == b.kind;
}

ui::Element with_spinner(ui::Element button, bool spinning) {
  if (spinning) button.child(ui::spinner(button.id + "-spinner"));
  return button;
}

}  // namespace

// Drawing and click handling both build the id here, so the two cannot drift apart. A team
// "studio" gives "team-studio", while "new" gives "team-#new".
std::string team_button_id(std::string_view team) {
  // "new" and "name" are fair team names, but "team-new" is the New team
  // button and "team-name" the name input: such a team's button takes a
  // sign no address label has.
  if (team == "new" || team == "name") return "team-#" + std::string(team);
  return "team-" + std::string(team);
}

std::shared_ptr<Home> Home::make(Host& host, std::shared_ptr<SetUpSide> setup, std::string server, bool needs_team,
                                 Calls calls) {
  std::shared_ptr<Home> home(new Home(host, std::move(setup), std::move(server), needs_team, std::move(calls)));
  // Must follow the making of the shared pointer, because start and look call weak_from_this.
  home->start();
  return home;
}

Home::Home(Host& host, std::shared_ptr<SetUpSide> setup, std::string server, bool needs_team, Calls calls)
    : host_(host), setup_(std::move(setup)), server_(std::move(server)), needs_team_(needs_team), calls_(std::move(calls)) {}

void Home::start() {
  // Remember the problem that already stood when this panel opened, so that shown_problem can
  // leave it out.
  setup_problem_ = setup_->problem();
  std::weak_ptr<Home> weak = weak_from_this();
  // Both listeners hold the panel weakly: it stores the subscriptions itself, and a shared pointer
  // in them could keep it alive for ever.
  subscriptions_.push_back(setup_->on_changed([weak] {
    if (auto home = weak.lock()) home->look();
  }));
  subscriptions_.push_back(setup_->observe([weak] {
    if (auto home = weak.lock()) home->changed();
  }));
  look();
}

ui::Subscription Home::observe(std::function<void()> observer) { return changes_.observe(std::move(observer)); }

void Home::changed() {
  changes_.notify();
  host_.redraw();
}

void Home::look() {
  // Each look takes a new number, and took drops an answer with an older one. If looks 1 and 2 are
  // both under way, the answer to 1 is ignored whenever it comes.
  const std::uint64_t number = ++looks_;
  std::weak_ptr<Home> weak = weak_from_this();
  // The call and the server are copied into the job, so the background part does not touch the
  // panel.
  host_.executor().background([weak, number, call = calls_.account, server = server_]() -> ui::Apply {
    auto answer = call(server);
    return [weak, number, answer = std::move(answer)]() mutable {
      if (auto home = weak.lock()) home->took(number, std::move(answer));
    };
  });
}

void Home::took(std::uint64_t number, work::Or<std::optional<server::Account>> answer) {
  if (number != looks_) return;
  if (!answer) {
    problem_ = std::move(answer.error());
    // An account known before stays: the look failed, not the sign-in.
    asking_ = false;
  } else {
    asking_ = false;
    // A good answer may hold no account, which means nobody is signed in; the team rule then
    // clears the choice as well.
    account_ = std::move(*answer);
    problem_.reset();
    apply_team_rule();
  }
  changed();
}

std::vector<std::string> Home::owned() const { return account_ ? account_->owned() : std::vector<std::string>{}; }

// Brings the choice in line with the teams now owned. A chosen team no longer among them is
// dropped. A single team is chosen unasked, unless the person is naming a new one. With no teams
// at all, naming one is the only way on, so the input opens.
void Home::apply_team_rule() {
  if (!account_) {
    chosen_.reset();
    return;
  }
  const auto teams = owned();
  if (chosen_ && std::ranges::find(teams, *chosen_) == teams.end()) chosen_.reset();
  if (teams.size() == 1 && !chosen_ && !new_team_) chosen_ = teams.front();
  if (teams.empty()) new_team_ = true;
}

void Home::choose(const std::string& name) {
  if (!account_) return;
  const auto teams = owned();
  // A name not among the owned teams is ignored, so chosen_ does not take a team the account
  // lacks.
  if (std::ranges::find(teams, name) == teams.end()) return;
  chosen_ = name;
  // The typed name is kept, and stands in the input again if the person goes back to a new team.
  new_team_ = false;
  changed();
}

void Home::name_team() {
  chosen_.reset();
  new_team_ = true;
  // Asks for the keyboard after a press on the button; apply_team_rule opens the same input
  // without setting this.
  focus_team_name_ = true;
  changed();
}

// While a new team is being named, the typed name counts, as name_in_address renders it; an owned
// team is given as it is.
std::optional<std::string> Home::team() const {
  if (new_team_) return server::name_in_address(team_name_);
  return chosen_;
}

std::optional<tolva_client::Address> Home::address(std::string_view game_label) const {
  if (!account_) return std::nullopt;
  const auto chosen_team = team();
  if (!chosen_team) return std::nullopt;
  return server::address(server_, *chosen_team, game_label);
}

// This panel's own problem comes first. The set-up side's is shown only while no account is known,
// and not if it equals the one that stood at the opening, which is no news here.
const work::Problem* Home::shown_problem() const {
  if (problem_) return &*problem_;
  if (account_) return nullptr;
  const auto& theirs = setup_->problem();
  if (!theirs) return nullptr;
  if (setup_problem_ && same_problem(*theirs, *setup_problem_)) return nullptr;
  return &*theirs;
}

ui::Element Home::render() const {
  ui::Element panel = ui::column("home").cls("column home");
  panel.child(draw_account());
  if (const auto* problem = shown_problem()) panel.child(dialogs::problem_block("home-problem", *problem));
  if (needs_team_ && account_) panel.child(draw_teams());
  return panel;
}

// The cases go by rank: the first look still out, then a known account, then a code waiting to be
// typed, and last the sign-in buttons. Nothing here sets asking_ again after the first accepted
// answer, so later looks run without the spinner.
ui::Element Home::draw_account() const {
  ui::Element part;
  if (asking_) {
    part = ui::row("home-asking", {ui::spinner("home-asking-spinner"), ui::text("home-asking-words", word("home.asking"))})
               .cls("row tight xs muted");
  } else if (account_) {
    part = draw_signed_in(*account_);
  } else if (auto code = setup_->code()) {
    part = setup_->typed_code("home-typed-code", *code);
  } else {
    part = draw_sign_in();
  }
  if (needs_team_) return dialogs::labelled_field("home-account-field", word("home.account"), {std::move(part)});
  return ui::column("home-account-part", {std::move(part)}).cls("column field");
}

ui::Element Home::draw_sign_in() const {
  const bool in_browser = setup_->waiting_in_browser();
  const bool may = setup_->may_sign_in();
  ui::Element buttons = ui::row("home-sign-in-buttons").cls("row tight");
  buttons.child(with_spinner(
      ui::button("home-sign-in", word(in_browser ? "setup.waiting_in_browser" : "setup.in_browser")).disabled(!may),
      in_browser));
  // While the browser is awaited, Cancel takes the place of the code button.
  if (in_browser) {
    buttons.child(ui::button("home-cancel-sign-in", word("common.cancel")).cls("outline"));
  } else {
    buttons.child(with_spinner(ui::button("home-code", word("setup.with_code")).cls("outline").disabled(!may),
                               setup_->asking_for_code()));
  }
  return ui::column("home-sign-in-part",
                    {dialogs::faint_note("home-sign-in-about",
                                         word("home.sign_in_about", {{"server", server::host(server_)}})),
                     std::move(buttons)})
      .cls("column field");
}

ui::Element Home::draw_signed_in(const server::Account& account) const {
  const std::string host = server::host(server_);
  // An account whose email is blank shows the server's host alone, not a phrase with a gap in it.
  const std::string under = text::trim(account.who.email).empty()
                                ? host
                                : word("home.email_on", {{"email", account.who.email}, {"server", host}});
  return ui::row("home-account",
                 {ui::avatar("home-avatar", account.who.name),
                  ui::column("home-who", {ui::text("home-name", account.who.name).cls("strong ellipsis"),
                                          ui::text("home-email", under).cls("xs muted ellipsis")})
                      .cls("column home-who")})
      .cls("row home-account");
}

ui::Element Home::draw_teams() const {
  const auto teams = owned();
  ui::Element column = ui::column("home-teams").cls("column tight-column");
  // Without any owned team there is nothing to choose between, so the buttons go, New team among
  // them, and the input stands alone.
  if (!teams.empty()) {
    ui::Element buttons = ui::row("home-team-buttons").cls("row teams");
    for (const auto& name : teams) {
      // While a new team is being named no owned team is marked; the mark is on the New team
      // button.
      const bool marked = !new_team_ && chosen_ && *chosen_ == name;
      const std::string id = team_button_id(name);
      ui::Element button = ui::button(id, name).cls(marked ? "outline chosen" : "outline");
      if (marked) button.child(ui::icon(id + "#mark", "check"));
      buttons.child(std::move(button));
    }
    ui::Element fresh = ui::button("team-new", word("home.new_team")).cls(new_team_ ? "outline chosen" : "outline");
    fresh.child(ui::icon("team-new#mark", new_team_ ? "check" : "plus"));
    buttons.child(std::move(fresh));
    column.child(std::move(buttons));
  }
  if (new_team_) {
    ui::Element input = ui::input("team-name", team_name_, word("home.new_team_placeholder"));
    if (focus_team_name_) input.focus();
    column.child(std::move(input));
    column.child(dialogs::faint_note("team-name-about", word(teams.empty() ? "home.first_team" : "home.new_team_about")));
  }
  return dialogs::labelled_field("home-team", word("home.team"), {std::move(column)});
}

bool Home::handle(const ui::Event& event) {
  if (event.type == ui::Event::Type::Input && event.id == "team-name") {
    team_name_ = event.value;
    changed();
    return true;
  }
  if (event.type != ui::Event::Type::Click) return false;
  // The typed code's own controls are asked first, and only while there is a code; a click they do
  // not take goes on to the tests below.
  if (setup_->code() && setup_->code_pressed("home-typed-code", event.id)) return true;
  if (event.id == "home-sign-in") {
    // Asked again at the click, since the state may have changed after the button was drawn. The
    // click counts as handled either way.
    if (setup_->may_sign_in() && !setup_->waiting_in_browser()) setup_->sign_in_to_server(server_);
    return true;
  }
  if (event.id == "home-cancel-sign-in") {
    setup_->stop_browser();
    return true;
  }
  if (event.id == "home-code") {
    if (setup_->may_sign_in()) setup_->sign_in_with_code(server_);
    return true;
  }
  if (event.id == "team-new") {
    if (account_) name_team();
    return true;
  }
  // Builds each team's id again and compares, so no name has to be read back out of an id. Signed
  // out, the list is empty and the click is left to others.
  for (const auto& name : owned()) {
    if (team_button_id(name) != event.id) continue;
    choose(name);
    return true;
  }
  return false;
}

}  // namespace tarnel::app::views::home
