#pragma once
// What the new-game and make-this-folder-a-game dialogs share: the engine
// and where the game is kept, the sign-in panel for a hosted game, who
// signs a git game's first version, the one make that may run at a time,
// and the problem it left.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/pieces.h"
#include "app/server/made.h"
#include "app/ui/entity.h"
#include "app/views/home/home.h"
#include "app/views/host/host.h"
#include "app/work/make.h"
#include "app/work/queries.h"
#include "engine/engine.h"

namespace tarnel::app::views::games {

using KeptOn = dialogs::KeptOn;

// The calls the dialogs make, replaceable in tests.
struct Calls {
  std::function<work::Or<std::filesystem::path>(const std::filesystem::path&, std::string_view, std::optional<Engine>,
                                                const std::optional<work::Identity>&)>
      create = &work::create;
  std::function<work::Or<server::Made>(const std::filesystem::path&, std::string_view, const tolva_client::Address&,
                                       std::optional<Engine>)>
      create_hosted = &server::create;
  std::function<work::Or<std::filesystem::path>(const std::filesystem::path&, std::optional<Engine>,
                                                const std::optional<work::Identity>&, const std::vector<std::string>&)>
      adopt = &work::adopt;
  std::function<work::Or<server::Made>(const std::filesystem::path&, const tolva_client::Address&,
                                       std::optional<Engine>, const std::vector<std::string>&)>
      adopt_hosted = &server::adopt;
  std::function<bool(const std::filesystem::path&)> is_stranger = &work::is_stranger;
  std::function<std::vector<Engine>(const std::filesystem::path&)> detect = &engine::detect;
  home::Calls home{};
};

// The engine of a row of the engine table; none for "Other".
std::optional<Engine> engine_of(std::size_t row);
// The row of an engine.
std::size_t row_of(Engine engine);

// The activity word that holds the window open while a game is made.
inline constexpr const char* kMaking = "making";

class Making : public DialogView, public std::enable_shared_from_this<Making> {
 public:
  bool ok() override { return false; }
  void closed() override { closed_ = true; }

  // Where the game is kept now; a problem goes with the old choice.
  void keep_on(KeptOn kept_on);
  void choose_engine(std::size_t row);

  KeptOn kept_on() const { return kept_on_; }
  bool stranger() const { return stranger_; }
  bool busy() const { return busy_; }
  const std::optional<std::size_t>& engine() const { return engine_; }
  const std::optional<work::Problem>& problem() const { return problem_; }
  const std::shared_ptr<home::Home>& panel() const { return home_; }

 protected:
  Making(Host& host, std::shared_ptr<home::SetUpSide> setup, std::string server, std::filesystem::path folder,
         Calls calls);
  // Makes the sign-in panel; called once the view is owned by a shared_ptr.
  void start(std::shared_ptr<home::SetUpSide> setup, std::string server);

  // Both identity texts hold more than blanks, or none is needed.
  bool identity_ready() const;
  std::optional<work::Identity> identity() const;
  // The form's common state for the shared sections.
  dialogs::GameFormFacts facts(dialogs::GameForm form) const;
  // The events the shared sections take: engine and kept toggles, the
  // identity inputs; the panel's own.
  bool handle_shared(const ui::Event& event, const std::string& prefix);
  // Runs `call` in the background with "making" on the window; `done`
  // takes its answer while the dialog is there.
  template <class Result>
  void run(std::function<work::Or<Result>()> call, std::function<void(Result)> made);
  ui::Element button_with_spinner(std::string id, std::string label, bool may) const;
  // The address line, under `id`: none while no team or no name.
  std::optional<ui::Element> address_part(const std::string& id, const std::optional<std::string>& label,
                                          std::string_view unnamed_key, bool named) const;
  ui::DialogFrame framed(std::string title, ui::Element body) const;

  Host& host_;
  Calls calls_;
  std::filesystem::path folder_;
  std::optional<std::size_t> engine_;
  std::optional<work::Problem> problem_;
  KeptOn kept_on_ = KeptOn::Ossel;
  bool stranger_ = false;
  bool busy_ = false;
  bool closed_ = false;
  // The first frame hands the keyboard to the dialog's first field.
  mutable bool drawn_ = false;
  std::string your_name_, your_email_;
  std::shared_ptr<home::Home> home_;
  ui::Subscription home_changes_;
};

template <class Result>
void Making::run(std::function<work::Or<Result>()> call, std::function<void(Result)> made) {
  busy_ = true;
  problem_.reset();
  host_.redraw();
  host_.busy_with(kMaking);
  std::weak_ptr<Making> weak = weak_from_this();
  Host* host = &host_;
  host_.executor().background([weak, host, call = std::move(call), made = std::move(made)]() -> ui::Apply {
    auto answer = call();
    return [weak, host, answer = std::move(answer), made = std::move(made)]() mutable {
      auto view = weak.lock();
      if (!view) return;
      host->done_with(kMaking);
      view->busy_ = false;
      if (!answer) {
        view->problem_ = std::move(answer.error());
      } else if (!view->closed_) {
        host->close(*view);
        made(std::move(*answer));
      }
      host->redraw();
    };
  });
}

}  // namespace tarnel::app::views::games
