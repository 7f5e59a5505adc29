#pragma once
// The dialog that moves the open git-kept game onto the hosted backend,
// with its history, its work in progress and what is held. The game's
// address is the team chosen in the embedded sign-in panel and the folder's
// name; the move's running lines show one at a time while it goes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/server/move.h"
#include "app/views/home/home.h"
#include "app/views/host/host.h"

namespace tarnel::app::views::join {

// The call, replaceable by tests.
using MoveCall = std::function<work::Or<std::vector<std::string>>(
    const std::filesystem::path&, const tolva_client::Address&, server::Sender)>;

class MoveGame final : public DialogView, public std::enable_shared_from_this<MoveGame> {
 public:
  static std::shared_ptr<MoveGame> make(Host& host, std::shared_ptr<home::SetUpSide> setup, std::string server,
                                        std::filesystem::path folder, MoveCall call = &server::move_onto,
                                        home::Calls home_calls = {});
  MoveGame(Host& host, std::filesystem::path folder, MoveCall call);

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;

  // The address the game would get: none until the panel is signed in with
  // a team and the folder's name makes an address label.
  std::optional<tolva_client::Address> address() const;
  void move_it();

  bool busy() const { return busy_; }
  home::Home& home() { return *home_; }
  const std::optional<work::Problem>& problem() const { return problem_; }

 private:
  ui::Element body() const;
  std::optional<std::string> label() const;
  std::optional<std::string> address_line() const;
  void said(std::uint64_t run, std::string line);
  void ended(std::uint64_t run, tolva_client::Address address, work::Or<std::vector<std::string>> result);

  Host& host_;
  std::filesystem::path folder_;
  MoveCall call_;
  std::shared_ptr<home::Home> home_;
  ui::Subscription home_changes_;
  std::optional<std::string> how_far_;
  std::optional<work::Problem> problem_;
  bool busy_ = false;
  std::uint64_t run_ = 0;
};

}  // namespace tarnel::app::views::join
