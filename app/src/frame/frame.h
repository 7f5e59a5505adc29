#pragma once
// The main window's place, size and display state, kept between runs in
// the file "window": one line, the state word and x, y, width and height.
// A save is due after the first change since the last one; the caller
// waits 500 ms and saves, so a burst of moves writes the file once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::frame {

enum class State { Windowed, Maximized, Fullscreen };

// Logical pixels in global screen coordinates.
struct Bounds {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Standing {
  State state = State::Windowed;
  // For a maximized or full-screen window, the bounds it returns to.
  Bounds bounds;
  friend bool operator==(const Standing&, const Standing&) = default;
};

inline constexpr float min_width = 380;
inline constexpr float min_height = 480;
inline constexpr float first_width = 480;
inline constexpr float first_height = 780;

std::optional<Standing> read(std::string_view text);
std::string write(const Standing& standing);

// The standing to open the window with, given the displays' bounds with
// the primary display first.
Standing opening(const std::optional<Standing>& remembered, const std::vector<Bounds>& displays);

// The standing to remember: a maximized window shrunk below 90 % of its
// display either way counts as windowed at its current bounds.
Standing standing(const Standing& reported, const Bounds& current, const std::optional<Bounds>& display);

class Frame {
 public:
  static Frame kept_in(const std::optional<std::filesystem::path>& path);

  // The window opened at this standing: only a change from it makes a
  // save due, so a window that is never moved is never written.
  void opened(const Standing& standing);
  // Takes the window's latest standing; true only for the first change
  // since the last save, when the caller should schedule the next save.
  bool note(const Standing& standing);
  void save();

  const std::optional<Standing>& current() const { return current_; }
  bool changed() const { return changed_; }

 private:
  std::optional<std::filesystem::path> path_;
  std::optional<Standing> current_;
  std::optional<Standing> kept_;
  bool changed_ = false;
};

}  // namespace tarnel::app::frame
