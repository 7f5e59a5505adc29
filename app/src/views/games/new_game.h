#pragma once
// The new-game dialog: a new folder named after the game, inside a folder
// the person chooses, kept on the hosted backend (in a team chosen in the
// sign-in panel) or in git on this computer. Create stays disabled until
// the form is whole; once made, the dialog closes and the window opens the
// game.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/views/games/making.h"

namespace tarnel::app::views::games {

class NewGame final : public Making {
 public:
  // `folder`: where the game's folder goes at first.
  static std::shared_ptr<NewGame> make(Host& host, std::shared_ptr<home::SetUpSide> setup, std::string server,
                                       std::filesystem::path folder, Calls calls = {});

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;

  // The trimmed name.
  std::string name() const;
  bool ready() const;
  std::optional<tolva_client::Address> address() const;
  // A folder chosen in the folder question.
  void picked(const std::filesystem::path& path);
  // Create, or Enter in one of the inputs.
  void make_game();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  using Making::Making;
  ui::Element body() const;
  std::string where_note() const;

  std::string name_;
};

}  // namespace tarnel::app::views::games
