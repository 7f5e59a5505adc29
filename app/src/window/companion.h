#pragma once
// The main window's view: the welcome when no game is open, the game's
// name and folder when one is. The panels that show a game's work come
// next; until they do, what they would open is said to be not there yet.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/games/games.h"
#include "app/ui/screen.h"

namespace tarnel::app::window {

class Companion final : public ui::View {
 public:
  struct Hooks {
    // Something to show changed: ask for a frame.
    std::function<void()> redraw;
    // Ask the person for a game folder; the answer comes to `open`.
    std::function<void()> pick_folder;
    // Quit the application (Ctrl+Q).
    std::function<void()> quit;
  };

  Companion(std::optional<std::filesystem::path> folder, games::Games games, Hooks hooks);

  ui::Element render() override;
  void handle(const ui::Event& event) override;

  // Opens a folder as the window's game (its game's root) and remembers it.
  void open(const std::filesystem::path& folder);
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  const games::Games& games() const { return games_; }

 private:
  ui::Element welcome() const;
  ui::Element game() const;
  void press(const std::string& id);

  std::optional<std::filesystem::path> folder_;
  games::Games games_;
  Hooks hooks_;
  std::string note_;
};

}  // namespace tarnel::app::window
