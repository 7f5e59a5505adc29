#pragma once
// The dialog through which a player plays a released build: the game (its
// team and name, or a link) and a channel go to one background call that
// brings the build on this computer up to date, starts it and waits until
// it ends. While the build is brought up to date the dialog follows the
// transfer and cannot be put away; once the game runs it can.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/server/move.h"
#include "app/views/host/host.h"

namespace tarnel::app::views::join {

// What the running call tells the dialog, in the order it happens.
namespace told {
struct Progress {
  std::optional<context::Progress> report;
};
struct Said {
  std::string line;
};
struct Running {};
}  // namespace told
using Told = std::variant<told::Progress, told::Said, told::Running>;
using Tell = std::function<void(Told)>;

// The call, replaceable by tests; it returns when the started build ends.
using PlayCall = std::function<work::Or<server::Played>(std::string_view game, std::string_view channel, Tell tell)>;
work::Or<server::Played> play_through_server(std::string_view game, std::string_view channel, Tell tell);

class PlayGame final : public DialogView, public std::enable_shared_from_this<PlayGame> {
 public:
  enum class Stage : std::uint8_t { Updating = 0, Running = 1, Idle = 2 };

  static std::shared_ptr<PlayGame> make(Host& host, std::string game, std::string channel,
                                        PlayCall call = &play_through_server);
  PlayGame(Host& host, std::string game, std::string channel, PlayCall call);

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;
  void closed() override;

  // Once shown: a dialog opened with a game and a channel plays at once.
  void shown();
  void play();

  Stage stage() const { return stage_; }
  const std::vector<std::string>& said() const { return said_; }
  const std::optional<work::Problem>& problem() const { return problem_; }

 private:
  ui::Element body() const;
  void told(std::uint64_t run, Told message);
  void ended(std::uint64_t run, work::Or<server::Played> result);
  // The window stops asking before it closes; once a run, whichever of the
  // build starting and the run ending comes first.
  void let_window_close();

  Host& host_;
  PlayCall call_;
  std::string game_;
  std::string channel_;
  bool start_at_once_ = false;
  Stage stage_ = Stage::Idle;
  std::optional<context::Progress> progress_;
  std::optional<work::Problem> problem_;
  std::vector<std::string> said_;
  std::uint64_t run_ = 0;
  bool holds_word_ = false;
};

}  // namespace tarnel::app::views::join
