/*
 * Checks a screenshot against the theme, one control at a time. Picture::read has ImageMagick turn
 * the PNG into raw RGB bytes, and expect_controls walks the table that controls_of gives for a
 * view. For each control it asks the caller's rect_of for a box, samples the pixels there with
 * edge_of and looks_in, and compares them with what token works out for the same mode. The colours
 * wanted are functions of the mode, so one table serves light and dark. Mismatches are reported as
 * gtest failures rather than returned.
 */
#include "support/control_colours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "app/look/look.h"
#include "platform/file_io.h"
#include "support/scratch_folder.h"
#include "support/served_app.h"

namespace tarnel::app::control_colours {

namespace {

// Copies the view because std::stoi takes a std::string. "80" gives 128; text that does not begin
// with a hex digit makes std::stoi throw.
int hex_byte(std::string_view two) {
  return std::stoi(std::string(two), nullptr, 16);
}

// Undoes sRGB's gamma, giving light from 0 to 1. Channels 0 to 10 fall on the straight part (10 /
// 255 is about 0.039), 11 and up on the power curve.
double linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double luminance(Rgb c) {
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// Half a step rounds away from zero: black over white at 0.5 is 127.5, which becomes 128.
int blend(int top, int bottom, double alpha) {
  return static_cast<int>(std::lround(top * alpha + bottom * (1 - alpha)));
}

// Screens round differently: a channel may be this far off.
constexpr int kSlack = 4;

// Each channel is held to the slack by itself: #102030 is near #142430, but not near #152030.
bool near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= kSlack && std::abs(a.g - b.g) <= kSlack &&
         std::abs(a.b - b.b) <= kSlack;
}

// The key is captured by value because the function outlives this call; the theme is read only
// when the function is called with a mode.
std::function<Rgb(bool)> plain(std::string key) {
  return [key](bool dark) { return token(key, dark); };
}

// A control drawn at half strength over the colour of what holds it.
std::function<Rgb(bool)> faded(std::string key, std::string under) {
  // The holder's colour is worked out first, in the same mode, and then serves as the ground for
  // the half-strength one.
  return [key, under](bool dark) { return token(key, dark, 0.5, token(under, dark)); };
}

}  // namespace

std::string to_string(Rgb c) {
  // Channels of 0 to 255 take seven characters and the closing null, well within the buffer.
  char out[16];
  std::snprintf(out, sizeof out, "#%02X%02X%02X", c.r, c.g, c.b);
  return out;
}

// Gives nothing when the size cannot be read or the pixels do not match it. The raw bytes go to a
// file beside the picture, named after it with ".rgb" added, which stays there afterwards.
std::optional<Picture> Picture::read(const std::filesystem::path& png) {
  using tarnel::testing::shell_quote;
  Picture picture;
  const std::string size =
      served::run_shell("identify -format '%w %h' " + shell_quote(png.string()));
  if (std::sscanf(size.c_str(), "%d %d", &picture.width_, &picture.height_) != 2)
    return std::nullopt;
  const std::filesystem::path raw = png.string() + ".rgb";
  served::run_shell("convert " + shell_quote(png.string()) +
                    " -alpha off -depth 8 rgb:" + shell_quote(raw.string()));
  picture.rgb_ = platform::read_file(raw).value_or("");
  // This is what lets at() index without checking: a picture of 2 by 3 must have exactly 18 bytes.
  // An unreadable raw file arrives here as empty text.
  if (picture.rgb_.size() != static_cast<std::size_t>(picture.width_) * picture.height_ * 3)
    return std::nullopt;
  return picture;
}

// Rows lie one after another, three bytes a pixel: in a picture 10 wide, (2, 1) starts at byte 36.
// The caller must keep x and y inside the picture.
Rgb Picture::at(int x, int y) const {
  const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 3;
  // Where char is signed, a byte of 0xFF would otherwise come out as -1 instead of 255.
  return {static_cast<unsigned char>(rgb_[at]), static_cast<unsigned char>(rgb_[at + 1]),
          static_cast<unsigned char>(rgb_[at + 2])};
}

// The order of the two does not matter. The added 0.05 keeps black from dividing by zero: black
// and white give 1.05 / 0.05 = 21, equal colours give 1.
double contrast(Rgb a, Rgb b) {
  const double one = luminance(a), other = luminance(b);
  return (std::max(one, other) + 0.05) / (std::min(one, other) + 0.05);
}

Rgb token(std::string_view key, bool dark, double opacity, std::optional<Rgb> under) {
  // Theme colours go in ahead of the tones and the first match is taken, so a theme colour wins
  // over a tone with the same key.
  const auto themes = look::theme_colours(), tones = look::tone_colours();
  std::vector<look::Colour> colours(themes.begin(), themes.end());
  colours.insert(colours.end(), tones.begin(), tones.end());
  for (const auto& colour : colours) {
    if (colour.key != key) continue;
    const std::string_view hex = dark ? colour.dark : colour.light;
    const Rgb own{hex_byte(hex.substr(1, 2)), hex_byte(hex.substr(3, 2)),
                  hex_byte(hex.substr(5, 2))};
    // Nine characters mean "#RRGGBBAA", and the last pair is the colour's own alpha. "#00000080"
    // at full opacity has an alpha of 128 / 255 and comes out as 127 in each channel over white.
    const double alpha = (hex.size() == 9 ? hex_byte(hex.substr(7, 2)) / 255.0 : 1.0) * opacity;
    const Rgb below = under.value_or(Rgb{255, 255, 255});
    return {blend(own.r, below.r, alpha), blend(own.g, below.g, alpha),
            blend(own.b, below.b, alpha)};
  }
  // The failure is recorded but the test goes on, with black as the colour.
  ADD_FAILURE() << "the theme has no colour " << key;
  return {};
}

// Counts every pixel inside the inset box by colour. The commonest is the fill; the ink is chosen
// by contrast alone, however few pixels have it.
Looks looks_in(const Picture& picture, Rect rect) {
  // Clear of the border and the rounded corners.
  constexpr int kInset = 3;
  // The box is cut to the picture, so at() stays in range. A box from 10 with a width of 20 is
  // read from column 13 up to, not including, 27.
  const int left = std::max(0, static_cast<int>(rect.x) + kInset);
  const int top = std::max(0, static_cast<int>(rect.y) + kInset);
  const int right = std::min(picture.width(), static_cast<int>(rect.x + rect.width) - kInset);
  const int bottom = std::min(picture.height(), static_cast<int>(rect.y + rect.height) - kInset);
  std::map<std::tuple<int, int, int>, int> counts;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const Rgb c = picture.at(x, y);
      ++counts[{c.r, c.g, c.b}];
    }
  }
  // A box of six whole pixels or less on a side has nothing left after the inset, and both colours
  // come back black.
  if (counts.empty()) return {};
  const auto most =
      std::ranges::max_element(counts, {}, [](const auto& entry) { return entry.second; })->first;
  Looks looks{.fill = {std::get<0>(most), std::get<1>(most), std::get<2>(most)}, .ink = {}};
  // Starting from the fill means a box of one colour reports a contrast of 1, which fails the
  // check for readable words.
  looks.ink = looks.fill;
  for (const auto& [c, count] : counts) {
    const Rgb colour{std::get<0>(c), std::get<1>(c), std::get<2>(c)};
    if (contrast(colour, looks.fill) > contrast(looks.ink, looks.fill)) looks.ink = colour;
  }
  return looks;
}

Rgb edge_of(const Picture& picture, Rect rect) {
  // The box's left edge may lie between pixels, so the nearest column is read, held inside the
  // picture.
  const int x = std::clamp(static_cast<int>(std::lround(rect.x)), 0, picture.width() - 1);
  std::map<std::tuple<int, int, int>, int> counts;
  // Keeping to the middle half avoids rounded corners: a box from 100 with a height of 40 is read
  // from row 110 up to, not including, 130.
  const int top = std::max(0, static_cast<int>(rect.y + rect.height / 4));
  const int bottom = std::min(picture.height(), static_cast<int>(rect.y + rect.height * 3 / 4));
  for (int y = top; y < bottom; ++y) {
    const Rgb c = picture.at(x, y);
    ++counts[{c.r, c.g, c.b}];
  }
  if (counts.empty()) return {};
  const auto most =
      std::ranges::max_element(counts, {}, [](const auto& entry) { return entry.second; })->first;
  return {std::get<0>(most), std::get<1>(most), std::get<2>(most)};
}

// The entries are filled in by position: id, what, fill, readable, square, roomy_only. Reordering
// Control's fields would change what the trailing values mean.
std::vector<Control> controls_of(std::string_view view) {
  if (view == "start") {
    return {{"name", "the work's name", plain("popover.background")},
            {"start", "Start", plain("primary.background")}};
  }
  if (view == "work") {
    return {{"save", "Save", plain("primary.background")},
            {"message", "the save's message", plain("popover.background"), false},
            {"file-mine-level.txt", "a file's chip", plain("muted.background")},
            {"games", "the games menu", plain("popover.background")}};
  }
  if (view == "hovered") {
    return {{"save", "Save under the pointer", plain("primary.hover.background")}};
  }
  if (view == "ship") {
    return {{"ship-title", "the ship's message", plain("popover.background")},
            {"ship-it", "Ship it", plain("primary.background")}};
  }
  if (view == "welcome") {
    // The logo has no fill to compare, so its 64 sends it down the branch for pictures, which
    // checks its size and its mark.
    return {{"join", "Join a game", plain("primary.background")},
            {"choose", "Open a game's folder", plain("background")},
            {"new-game", "New game", plain("background")},
            {"account", "the account button", plain("background")},
            {"welcome-logo", "the logo", nullptr, true, 64}};
  }
  if (view == "clash") {
    // The file's buttons stand in its card, the ways out on the warning.
    const Control notice{.id = "clash",
                         .what = "the warning's border",
                         .fill = nullptr,
                         .readable = false,
                         .edge = plain("tone.warning.border")};
    // With neither a fill nor a square size, a frame like this has only its place and its border
    // checked.
    const Control card{.id = "clash-entry-0",
                       .what = "the file's card",
                       .fill = nullptr,
                       .readable = false,
                       .edge = plain("border")};
    return {notice,
            {"clash-heading", "the warning's words on its tint", plain("tone.warning.tint")},
            card,
            {"clash-file-0", "the file's name in its card", plain("popover.background")},
            {"keep-mine-0", "Keep mine", plain("popover.background")},
            {"keep-theirs-0", "Keep theirs", plain("popover.background")},
            {"compare-0", "Compare", plain("popover.background")},
            {"save-clash", "I fixed it: save", plain("primary.background")},
            {"back-out", "Back out", plain("tone.warning.tint")}};
  }
  if (view == "setup") {
    return {{"setup-card", "the set-up panel's card", plain("popover.background")},
            {"sign-in", "Sign in to GitHub", plain("secondary.background")},
            {"put-setup-away", "putting the panel away", plain("background")}};
  }
  if (view == "dialog") {
    // The title bar beneath the dimmed backdrop: dimmed, not hidden.
    return {{"title-bar", "the title bar under the backdrop",
             [](bool dark) { return token("overlay", dark, 1, token("popover.background", dark)); },
             false, 0, true},
            {"game-name", "the new game's name", plain("popover.background")},
            {"kept-on-ossel", "the chosen way of keeping it", plain("selection.background")},
            {"kept-on-git", "the other way", plain("secondary.background")},
            {"engine-unity", "the first engine", plain("secondary.background")},
            {"engine-other", "the last engine, the whole of it", plain("secondary.background")},
            {"make-game", "Make it, not yet possible",
             faded("primary.background", "popover.background"), false, 0, true}};
  }
  // The empty list leaves expect_controls nothing to look at, so this failure is what stops a
  // misspelt view from passing.
  ADD_FAILURE() << "no view " << view;
  return {};
}

// A control missing from the page ends the whole walk, since ASSERT_TRUE returns from here; the
// other checks record their failure and go on to the next control.
void expect_controls(std::string_view view, const Picture& picture, bool dark,
                     const std::function<std::optional<Rect>(const std::string& id)>& rect_of) {
  for (const auto& control : controls_of(view)) {
    if (control.roomy_only && picture.width() < 900) continue;
    // Names the view, mode and control in each failure recorded during this turn of the loop.
    SCOPED_TRACE(std::string(view) + ", " + (dark ? "dark" : "light") + ": " + control.what);
    const auto rect = rect_of(control.id);
    ASSERT_TRUE(rect) << control.id << " is not on the page";
    // Cut by the window's edge, or scrolled out of it, is not there to use.
    EXPECT_TRUE(rect->x >= 0 && rect->y >= 0 && rect->width > 0 && rect->height > 0 &&
                rect->x + rect->width <= picture.width() &&
                rect->y + rect->height <= picture.height())
        << control.id << " at " << rect->x << "," << rect->y << " " << rect->width << "×"
        << rect->height << " is not wholly inside the " << picture.width() << "×"
        << picture.height() << " window";
    if (control.edge) {
      const Rgb want = control.edge(dark), edge = edge_of(picture, *rect);
      EXPECT_TRUE(near(edge, want))
          << control.id << "'s border is " << to_string(edge) << ", not " << to_string(want);
    }
    if (!control.fill && !control.square) continue;
    const Looks looks = looks_in(picture, *rect);
    // A picture must match its size exactly once rounded. It skips the fill check below, and has
    // to, as its fill may be null.
    if (control.square) {
      EXPECT_EQ(std::lround(rect->width), control.square);
      EXPECT_EQ(std::lround(rect->height), control.square);
      // What pictures other than words need to be made out.
      EXPECT_GE(contrast(looks.ink, looks.fill), 3)
          << "a mark in " << to_string(looks.ink) << " on " << to_string(looks.fill);
      continue;
    }
    const Rgb want = control.fill(dark);
    EXPECT_TRUE(near(looks.fill, want))
        << "filled with " << to_string(looks.fill) << ", not " << to_string(want);
    if (control.readable) {
      // WCAG asks 4.5 to 1 of ordinary text, more than the 3 to 1 it asks of graphics.
      EXPECT_GE(contrast(looks.ink, looks.fill), 4.5)
          << "words in " << to_string(looks.ink) << " on " << to_string(looks.fill);
    }
  }
}

}  // namespace tarnel::app::control_colours
