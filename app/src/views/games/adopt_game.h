#pragma once
// The make-this-folder-a-game dialog: everything in the open folder becomes
// the game's first version, kept on the hosted backend or in git, under the
// folder's own name. A first version refused for files that look private
// offers to keep them in the game and make it again.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/views/games/making.h"

namespace tarnel::app::views::games {

class AdoptGame final : public Making {
 public:
  static std::shared_ptr<AdoptGame> make(Host& host, std::shared_ptr<home::SetUpSide> setup, std::string server,
                                         std::filesystem::path folder, Calls calls = {});

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;

  bool ready() const;
  std::optional<tolva_client::Address> address() const;
  // Makes the game; `keep`: files to take in although they look private.
  void make_game(const std::vector<std::string>& keep);

 private:
  using Making::Making;
  ui::Element body() const;
  // The names the last problem refused, if it lists any.
  const std::vector<std::string>* refused() const;
};

}  // namespace tarnel::app::views::games
