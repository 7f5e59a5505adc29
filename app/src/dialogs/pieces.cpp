/*
 * Builds the sections by appending to a body element the caller passes in, so the order of the
 * calls is the order on screen. A section whose condition fails returns without touching the body,
 * which lets a view call them unconditionally. The new-game and adopt dialogs share their sections
 * and differ mainly in the ids that form_id picks. The remaining functions are small rules over
 * plain values, such as the bar's percentage and which team is marked.
 */
#include "app/dialogs/pieces.h"

#include <algorithm>

#include "app/dialogs/choices.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "text/text.h"

namespace tarnel::app::dialogs {

using messages::word;

// Returns an owned copy, so the result does not depend on the lifetime of the text passed in.
std::string input_text(std::string_view text) { return std::string(text::trim(text)); }
bool input_has_text(std::string_view text) { return !text::trim(text).empty(); }

namespace {

std::string form_id(const GameFormFacts& facts, std::string_view game, std::string_view adopt) {
  return std::string(facts.form == GameForm::NewGame ? game : adopt);
}

// Marks each toggle as disabled as well as restyling the group, and returns an enabled group
// unchanged.
ui::Element disabled_group(ui::Element group, bool disabled) {
  if (!disabled) return group;
  for (auto& toggle : group.children) toggle.disabled();
  return group.cls("row toggles disabled");
}

}  // namespace

void who_are_you(ui::Element& body, const GameFormFacts& facts) {
  // Both must hold: the game is kept on Git and the person is a stranger. On Ossel no name or
  // email is asked for.
  if (facts.kept_on != KeptOn::Git || !facts.stranger) return;
  body.child(labelled_field(form_id(facts, "game-who", "adopt-who"), word("common.who_are_you"),
                            {ui::input(form_id(facts, "game-your-name", "adopt-your-name"), facts.name, word("common.your_name")),
                             ui::input(form_id(facts, "game-your-email", "adopt-your-email"), facts.email, word("common.your_email")),
                             faint_note(form_id(facts, "game-signed", "adopt-signed"), word("common.signed"))}));
}

void kept_on_choice(ui::Element& body, const GameFormFacts& facts) {
  // The order matters: Ossel is index 0 and Git index 1, both in the selection passed below and in
  // kept_on_clicked, which turns an index back into a choice.
  const std::vector<ui::Toggle> toggles = {{"kept-on-ossel", word("new_game.on_ossel")}, {"kept-on-git", word("new_game.on_git")}};
  const std::string prefix = form_id(facts, "game", "adopt");
  body.child(labelled_field(prefix + "-kept", word("new_game.kept"),
                            {disabled_group(ui::toggle_group("kept-on", toggles, facts.kept_on == KeptOn::Ossel ? 0 : 1), facts.making),
                             faint_note(prefix + "-kept-about", word(facts.kept_on == KeptOn::Git ? "new_game.git_about"
                                                                                                 : "new_game.ossel_about"))}));
}

// The toggles follow the order of kEngines, so facts.engine is an index into that table.
void engine_choice(ui::Element& body, const GameFormFacts& facts) {
  std::vector<ui::Toggle> toggles;
  for (std::size_t i = 0; i < std::size(kEngines); ++i) {
    // The last row alone holds a message key and goes through word(); the others are shown as
    // written. A new engine therefore belongs before the last row.
    const bool keyed = i + 1 == std::size(kEngines);
    toggles.push_back({std::string(kEngines[i].id), keyed ? word(kEngines[i].label) : std::string(kEngines[i].label)});
  }
  const std::string prefix = form_id(facts, "game", "adopt");
  // With no engine chosen the selected index is the number of toggles, 5 for the present table,
  // which is one past the last and matches none of them.
  body.child(labelled_field(prefix + "-engine-field", word("new_game.engine"),
                            {disabled_group(ui::toggle_group(prefix + "-engine", toggles, facts.engine.value_or(toggles.size())),
                                            facts.making)}));
}

void adopt_anyway(ui::Element& body, const GameFormFacts& facts) {
  // The new-game form never gets this button, even if refused names are present.
  if (facts.form != GameForm::Adopt || facts.refused.empty()) return;
  body.child(ui::button("adopt-anyway", word("adopt_game.anyway")).cls("outline").disabled(facts.making));
}

// An empty result means that nothing was checked, which the caller must keep apart from choosing
// Ossel. Any index other than 0 counts as Git.
std::optional<KeptOn> kept_on_clicked(const std::vector<bool>& checked) {
  const auto index = first_checked(checked);
  if (!index) return std::nullopt;
  return *index == 0 ? KeptOn::Ossel : KeptOn::Git;
}

void paste_hint(ui::Element& body, bool has_link) {
  if (!has_link) body.child(faint_note("join-paste", word("join_game.paste")));
}

void sign_in_row(ui::Element& body, const SignInFacts& facts) {
  if (!facts.needed) return;
  // Waiting in the browser changes the label and the class; the button is disabled by a busy
  // set-up or a running join.
  ui::Element button = ui::button("join-sign-in", word(facts.waiting_in_browser ? "setup.waiting_in_browser" : "setup.in_browser"))
                           .disabled(facts.set_up_busy || facts.joining);
  if (facts.waiting_in_browser) button.cls("busy");
  body.child(labelled_field("join-sign-in-field", word("setup.tarnel"), {ui::row("join-sign-in-row", {std::move(button)})}));
}

double bar_value(std::uint64_t so_far, std::uint64_t total) {
  // Answers the zero total before the division below. The casts come before dividing because
  // whole-number division would drop the fraction: 1 of 4 gives 25, and 150 of 100 is held at 100.
  if (total == 0) return 100;
  return std::clamp(static_cast<double>(so_far) / static_cast<double>(total) * 100.0, 0.0, 100.0);
}

void join_how_far(ui::Element& body, std::optional<std::uint64_t> so_far, std::optional<std::uint64_t> total,
                  const std::string& line) {
  // Without an amount so far nothing is drawn. With an amount but no total the line appears alone,
  // since there is nothing to measure a bar against.
  if (!so_far) return;
  ui::Element column = ui::column("join-how-far");
  if (total) column.child(ui::progress_bar("join-bar", bar_value(*so_far, *total)));
  column.child(faint_note("join-how-far-line", line));
  body.child(std::move(column));
}

void move_how_far(ui::Element& body, const std::optional<std::string>& step) {
  if (!step) return;
  body.child(ui::row("move-how-far", {ui::spinner("move-how-far-spinner"), ui::text("move-how-far-step", *step).cls("grow shrink")})
                 .cls("row xs muted"));
}

// The first two rows are recognised by id, not by position, so renaming or reordering them means
// changing this test too.
bool setup_row_bordered(std::string_view row_id) { return row_id != "setup-git" && row_id != "setup-tarnel"; }

bool team_marked(const std::optional<std::string>& chosen, bool naming_new, std::string_view team) {
  // Naming a new team wins over an earlier choice, so a team still held in chosen loses its mark
  // meanwhile.
  return !naming_new && chosen && *chosen == team;
}

}  // namespace tarnel::app::dialogs
