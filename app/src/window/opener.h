#pragma once
// What the window can open over itself: each of its dialogs, by kind, with
// the little a dialog needs to begin (a file and its version, a row).

#include <cstddef>
#include <string>

namespace tarnel::app::window {

struct Opening {
  enum class Dialog {
    NewGame,
    JoinGame,
    AdoptGame,
    MoveGame,
    PlayGame,
    Account,
    Team,
    Ship,
    Mirror,
    Release,
    HoldScene,
    FileHistory,
    Clash,
    SetUp,
    Invite,
  };
  Dialog dialog = Dialog::NewGame;
  // FileHistory and HoldScene: the game-relative file (empty: none chosen).
  std::string path{};
  // FileHistory: the version whose file it is (empty: the folder's).
  std::string version{};
  // Clash: the row of the clash section that asked.
  std::size_t row = 0;
  // Ship: whether releasing too is ticked when it opens.
  bool release_too = false;
  // PlayGame: the game and channel of the release whose Play was pressed
  // (empty: the person names them).
  std::string game{};
  std::string channel{};

  friend bool operator==(const Opening&, const Opening&) = default;
};

}  // namespace tarnel::app::window
