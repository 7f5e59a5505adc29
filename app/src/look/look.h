#pragma once
// The application's look: the light and dark theme colours, and the page's
// style sheet built from them. The page follows the desktop's light or
// dark appearance by itself, through the colour-scheme media query.

#include <span>
#include <string>
#include <string_view>

namespace tarnel::app::look {

struct Colour {
  std::string_view key;    // "primary.background"
  std::string_view light;  // "#5B5BD6", or eight digits with alpha last
  std::string_view dark;
};

std::span<const Colour> theme_colours();
// The tones "accent", "good", "warning" and "danger" by "tone.<tone>.text"
// (icons and words), "tone.<tone>.tint" (grounds) and "tone.<tone>.border".
std::span<const Colour> tone_colours();
// "#B9BBC6B3" as CSS: "rgba(185, 187, 198, 0.702)"; six digits stay as they are.
std::string css_colour(std::string_view hex);
// The page's style sheet, both modes in one, with the fonts settled for
// this system.
const std::string& style_sheet();
// How buttons, inputs and bars look, drawn from the theme's colours.
std::string_view control_rules();
// The rules of the window's frame and of the widget kit's pieces.
std::string_view kit_rules();
// The rules of the panels beside the work: near rows, held files, releases.
std::string_view panel_rules();
// The set-up panel's rules.
std::string_view set_up_rules();
// The rules of the hold-scene and team dialogs.
std::string_view hold_team_rules();
// The rules of the file history and clash dialogs.
std::string_view file_rules();
// The rules of the sign-in panel and of the account and game dialogs.
std::string_view game_dialog_rules();
// The rules of the file tiles, of the clashing files' cards and of the page's pictures.
std::string_view tile_rules();

}  // namespace tarnel::app::look
