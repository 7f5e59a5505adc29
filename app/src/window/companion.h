#pragma once
// The main window's view: the welcome when no game is open, the game's
// name and folder when one is. The panels that show a game's work come
// next; until they do, what they would open is said to be not there yet.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/games/games.h"
#include "app/ui/entity.h"
#include "app/ui/pool.h"
#include "app/ui/screen.h"
#include "app/work/work.h"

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

  // `pool` runs the window's work; without one (in tests of the view
  // alone) nothing runs.
  Companion(std::optional<std::filesystem::path> folder, games::Games games, Hooks hooks, ui::Pool* pool = nullptr);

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
  // Runs one action on the pool; its outcome comes back to this view if
  // the view still lives then.
  void run(work::Action action);

  // What the window knows of the open game's work.
  struct Work {
    std::optional<std::string> running;  // the activity's words
    std::optional<work::Outcome> last;
  };

  std::optional<std::filesystem::path> folder_;
  games::Games games_;
  Hooks hooks_;
  ui::Pool* pool_;
  ui::Entity<Work> work_ = ui::Entity<Work>::make();
  ui::Subscription redraw_on_work_;
  std::string note_;
};

}  // namespace tarnel::app::window
