#pragma once
// The dialog that copies a game somebody else made into a new folder on
// this computer. One input takes both kinds of game: a link to a game on
// the coordination server is joined there, anything else is cloned with
// git, its large files following with progress. The set-up panel is told
// which hosted game is being joined, so that it can offer the sign-in that
// game's server needs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/views/host/host.h"
#include "app/work/join.h"
#include "tolva_client/address.h"

namespace tarnel::app::views::join {

// What this computer holds for the game being joined, as the set-up
// panel's look found it.
struct Standing {
  bool has_key = false;      // a key for that game
  bool has_session = false;  // a sign-in session on its server
};

// What the dialog reads of the set-up panel and asks of it. Any part left
// empty reads as "nothing known" and does nothing.
struct SetUpSide {
  std::function<void(const std::optional<tolva_client::Address>&)> joining{};
  // Its standing for the game last told by `joining`; none until it looked.
  std::function<std::optional<Standing>()> standing{};
  // Its browser sign-in runs.
  std::function<bool()> waiting{};
  // It runs a task other than a look, holds a pending code, or waits.
  std::function<bool()> blocked{};
  std::function<void()> sign_in_at_browser{};
};

// The calls the dialog makes, replaceable by tests.
struct JoinCalls {
  std::function<work::Or<work::Joined>(const std::filesystem::path&, std::string_view, work::Follow)> followed =
      &work::join_followed;
  std::function<work::Or<work::Joined>(const std::filesystem::path&, std::string_view)> ossel = &work::join_ossel;
  std::function<std::optional<tolva_client::Address>(std::string_view)> link = &work::link;
};

class JoinGame final : public DialogView, public std::enable_shared_from_this<JoinGame> {
 public:
  // `folder` is where the game's folder is made, until another is picked;
  // `placeholder` the example link the empty input shows.
  static std::shared_ptr<JoinGame> make(Host& host, SetUpSide setup, std::filesystem::path folder,
                                        std::string placeholder, JoinCalls calls = {});

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;
  void closed() override;

  void address_typed(std::string text);
  void join();
  void picked(std::filesystem::path folder);

  bool busy() const { return busy_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::optional<tolva_client::Address>& hosted() const { return hosted_; }
  const std::optional<work::Problem>& problem() const { return problem_; }

  JoinGame(Host& host, SetUpSide setup, std::filesystem::path folder, std::string placeholder, JoinCalls calls);

 private:
  ui::Element body() const;
  std::string typed() const;
  bool sign_in_needed() const;
  std::string where_note() const;
  void tell_joining(const std::optional<tolva_client::Address>& address);
  void ask_for_folder();
  void reported(std::uint64_t run, std::optional<context::Progress> progress);
  void ended(std::uint64_t run, work::Or<work::Joined> result);

  Host& host_;
  SetUpSide setup_;
  JoinCalls calls_;
  std::filesystem::path folder_;
  std::string placeholder_;
  std::string address_;
  std::optional<tolva_client::Address> hosted_;
  std::optional<context::Progress> progress_;
  std::optional<work::Problem> problem_;
  bool busy_ = false;
  bool gone_ = false;
  // Tells a run's reports from those of an earlier one.
  std::uint64_t run_ = 0;
};

// Two addresses name the same game (their keys aside).
bool same_game(const std::optional<tolva_client::Address>& a, const std::optional<tolva_client::Address>& b);

}  // namespace tarnel::app::views::join
