#pragma once
// Sections of the new-game, adopt, join and move dialogs that their views
// put together: who is signing the work, where the game is kept and its
// engine, keeping refused files anyway, the join's paste hint, sign-in row
// and how far it is, and the move's current step. Each appends its element
// to the body when its condition holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/element.h"

namespace tarnel::app::dialogs {

// Trimmed of white space.
std::string input_text(std::string_view text);
bool input_has_text(std::string_view text);

struct EngineRow {
  std::string_view id;
  std::string_view label;  // a message key only for the last row
};
inline constexpr EngineRow kEngines[] = {{"engine-unity", "Unity"},   {"engine-unreal", "Unreal"},
                                         {"engine-godot", "Godot"},   {"engine-roblox", "Roblox"},
                                         {"engine-other", "new_game.other_engine"}};
enum class KeptOn { Ossel, Git };

// Which dialog the sections are for: their ids differ.
enum class GameForm { NewGame, Adopt };

struct GameFormFacts {
  GameForm form = GameForm::NewGame;
  KeptOn kept_on = KeptOn::Ossel;
  bool stranger = false;
  std::string name{}, email{};
  std::optional<std::size_t> engine{};
  bool making = false;
  // The names a refused make stopped at (adopt only).
  std::vector<std::string> refused{};
};

void who_are_you(ui::Element& body, const GameFormFacts& facts);
void kept_on_choice(ui::Element& body, const GameFormFacts& facts);
void engine_choice(ui::Element& body, const GameFormFacts& facts);
void adopt_anyway(ui::Element& body, const GameFormFacts& facts);

// A click on the kept-on group: the choice its checked toggles make, none
// when none is checked.
std::optional<KeptOn> kept_on_clicked(const std::vector<bool>& checked);

// Join: the paste hint while no link is made of the typed text.
void paste_hint(ui::Element& body, bool has_link);
// Join: the sign-in row when the link needs this computer signed in.
struct SignInFacts {
  bool needed = false;
  bool waiting_in_browser = false;
  bool set_up_busy = false;
  bool joining = false;
};
void sign_in_row(ui::Element& body, const SignInFacts& facts);
// How far a transfer is, as the bar shows it: 0 to 100, full for a total of 0.
double bar_value(std::uint64_t so_far, std::uint64_t total);
void join_how_far(ui::Element& body, std::optional<std::uint64_t> so_far, std::optional<std::uint64_t> total,
                  const std::string& line);
void move_how_far(ui::Element& body, const std::optional<std::string>& step);

// The set-up panel's rows, but for the first two, have a border above.
bool setup_row_bordered(std::string_view row_id);
// The team chooser's mark: exactly the chosen team, and none while a new
// team is being named.
bool team_marked(const std::optional<std::string>& chosen, bool naming_new, std::string_view team);

}  // namespace tarnel::app::dialogs
