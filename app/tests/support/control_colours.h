#pragma once
// What the window's controls must look like on screen, in light and dark,
// as one table that both the real window's test and the served page's test
// in chromium check their screenshots against: a fill drawn from the
// theme's colours, and words that stand out from it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::control_colours {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

std::string to_string(Rgb colour);

// A screenshot's pixels, read through ImageMagick.
class Picture {
 public:
  static std::optional<Picture> read(const std::filesystem::path& png);
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const;

 private:
  int width_ = 0, height_ = 0;
  std::string rgb_;
};

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(Rgb a, Rgb b);

// A theme colour, or a tone's ("tone.warning.tint"), by its key in one
// mode, laid over `under` by its own alpha and by `opacity`.
Rgb token(std::string_view key, bool dark, double opacity = 1,
          std::optional<Rgb> under = std::nullopt);

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// How a control is drawn inside its box, a few pixels in from its edge:
// its commonest colour, and the colour that stands out from it most.
struct Looks {
  Rgb fill;
  Rgb ink;
};
Looks looks_in(const Picture& picture, Rect rect);
// The commonest colour down the middle half of the box's left edge: its
// border, where it has one.
Rgb edge_of(const Picture& picture, Rect rect);

// One control to look at: its element, the colour it must be filled with
// (none for a frame whose inside is mostly what it holds), and whether
// words on it must be readable (a disabled control's need not).
struct Control {
  std::string id;
  std::string what;
  std::function<Rgb(bool dark)> fill;
  bool readable = true;
  // A picture rather than a control: no fill of the theme's, but this
  // many pixels square, with a mark that stands out from its ground.
  int square = 0;
  // Looked at only in a window of two columns' width: in the smallest
  // window a dialog covers the title bar and scrolls its last buttons out
  // of sight.
  bool roomy_only = false;
  // The colour of its border, when that is what tells it apart.
  std::function<Rgb(bool dark)> edge{};
};

// The controls of each view the tests draw, by the name of the view:
// "start" (the start form with a name typed), "work" (a work with
// level.txt unsaved), "hovered" (the same with the pointer on Save), "ship"
// (the ship dialog over it), "dialog" (the new-game dialog over it),
// "welcome" (the window with no game, on a computer not signed in to
// GitHub), "clash" (a work whose level.txt clashes with a teammate's: the
// warning's tint and border, the file's card and the buttons on both) and
// "setup" (the set-up panel over a game kept on GitHub while signed out).
std::vector<Control> controls_of(std::string_view view);

// Checks each control of `view` in the screenshot, finding its box with
// `rect_of`; a control not on the page, or not wholly inside the picture,
// is a failure.
void expect_controls(std::string_view view, const Picture& picture, bool dark,
                     const std::function<std::optional<Rect>(const std::string& id)>& rect_of);

}  // namespace tarnel::app::control_colours
