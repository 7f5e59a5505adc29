/*
 * Holds the state and form pieces that both game dialogs build on. Handlers change a field and ask
 * the host to redraw; the next frame reads the fields through facts. The sign-in panel exists only
 * after start, and address_part uses it unchecked, so start has to come before the first frame.
 * While busy_ is set, the choices, the main button and the ways to close are held still.
 */
#include "app/views/games/making.h"

#include <utility>

#include "app/dialogs/choices.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/views/question/question.h"

namespace tarnel::app::views::games {

using messages::word;

std::optional<Engine> engine_of(std::size_t row) {
  if (row < engine::kEngines.size()) return engine::kEngines[row];
  return std::nullopt;
}

// An engine not in the table gives the row just past its end, which engine_of turns back into
// none.
std::size_t row_of(Engine engine) {
  for (std::size_t row = 0; row < engine::kEngines.size(); ++row) {
    if (engine::kEngines[row] == engine) return row;
  }
  return engine::kEngines.size();
}

Making::Making(Host& host, std::shared_ptr<home::SetUpSide>, std::string, std::filesystem::path folder, Calls calls)
    : host_(host), calls_(std::move(calls)), folder_(std::move(folder)) {}

void Making::start(std::shared_ptr<home::SetUpSide> setup, std::string server) {
  home_ = home::Home::make(host_, std::move(setup), std::move(server), true, calls_.home);
  // The callback captures the host alone, so it neither touches the view nor keeps it alive.
  home_changes_ = home_->observe([&host = host_] { host.redraw(); });
}

void Making::keep_on(KeptOn kept_on) {
  kept_on_ = kept_on;
  problem_.reset();
  // The folder is asked about only for git; a hosted game clears the flag, so identity_ready holds
  // and identity gives none.
  stranger_ = kept_on == KeptOn::Git && calls_.is_stranger(folder_);
  host_.redraw();
}

void Making::choose_engine(std::size_t row) {
  // The bound is the dialogs' own table, and a row in it beyond the engine table later counts as
  // no engine.
  if (row < std::size(dialogs::kEngines)) engine_ = row;
  problem_.reset();
  host_.redraw();
}

bool Making::identity_ready() const {
  return !stranger_ || (dialogs::input_has_text(your_name_) && dialogs::input_has_text(your_email_));
}

std::optional<work::Identity> Making::identity() const {
  if (!stranger_) return std::nullopt;
  return work::Identity{dialogs::input_text(your_name_), dialogs::input_text(your_email_)};
}

dialogs::GameFormFacts Making::facts(dialogs::GameForm form) const {
  dialogs::GameFormFacts facts;
  facts.form = form;
  facts.kept_on = kept_on_;
  facts.stranger = stranger_;
  facts.name = your_name_;
  facts.email = your_email_;
  facts.engine = engine_;
  facts.making = busy_;
  return facts;
}

bool Making::handle_shared(const ui::Event& event, const std::string& prefix) {
  // The panel gets each event first, and is tested because it is null until start.
  if (home_ && home_->handle(event)) return true;
  if (event.type == ui::Event::Type::Input) {
    // With the prefix "adopt" this matches "adopt-your-name".
    if (event.id == prefix + "-your-name") your_name_ = event.value;
    else if (event.id == prefix + "-your-email") your_email_ = event.value;
    else return false;
    host_.redraw();
    return true;
  }
  if (event.type != ui::Event::Type::Click) return false;
  if (event.id == "kept-on-ossel" || event.id == "kept-on-git") {
    // While a game is being made the click is still taken, but the choice stays as the running
    // call got it.
    if (!busy_) keep_on(event.id == "kept-on-git" ? KeptOn::Git : KeptOn::Ossel);
    return true;
  }
  for (std::size_t row = 0; row < std::size(dialogs::kEngines); ++row) {
    if (event.id != dialogs::kEngines[row].id) continue;
    if (!busy_) choose_engine(row);
    return true;
  }
  return false;
}

ui::Element Making::button_with_spinner(std::string id, std::string label, bool may) const {
  ui::Element button = ui::button(id, std::move(label)).cls("primary").disabled(!may || busy_);
  if (busy_) button.child(ui::spinner(id + "-spinner"));
  return button;
}

std::optional<ui::Element> Making::address_part(const std::string& id, const std::optional<std::string>& label,
                                                std::string_view unnamed_key, bool named) const {
  const auto team = home_->team();
  if (!team || !named) return std::nullopt;
  // A team without a usable label shows the text of unnamed_key in place of an address.
  const std::string line = label ? question::address_line(home_->server(), *team, *label, home_->new_team())
                                 : word(unnamed_key);
  return ui::box(id, {dialogs::faint_note(id + "-line", line)});
}

ui::DialogFrame Making::framed(std::string title, ui::Element body) const {
  ui::DialogFrame frame;
  frame.title = std::move(title);
  frame.width = 440;
  frame.body = std::move(body);
  frame.close_button = frame.escape_closes = frame.outside_closes = !busy_;
  // Set after the body was built, so the first body still sees false and can place the focus.
  drawn_ = true;
  return frame;
}

}  // namespace tarnel::app::views::games
