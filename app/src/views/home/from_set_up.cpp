/*
 * Lets the sign-in panel drive a set-up panel that it does not keep alive. Calls that need the
 * panel lock the weak pointer for their own length and pass the request on. When it is gone,
 * questions answer no or nothing, commands do nothing and subscriptions come back empty.
 */
#include "app/views/home/from_set_up.h"

#include <utility>

#include "app/views/setup/question.h"

namespace tarnel::app::views::home {

namespace {

using setup::Running;

class PanelSide final : public SetUpSide {
 public:
  explicit PanelSide(std::weak_ptr<setup::SetUp> panel) : panel_(std::move(panel)) {}

  // Looking counts as idle here, as None does. A GitHub code on show or a wait for Apple still
  // rules out a new sign-in.
  bool may_sign_in() const override {
    auto panel = panel_.lock();
    return panel && (panel->running() == Running::None || panel->running() == Running::Looking) &&
           !panel->github_code() && !panel->waiting_for_apple();
  }
  bool waiting_in_browser() const override { return is(Running::WaitingInBrowser); }
  bool asking_for_code() const override { return is(Running::AskingForCode); }
  std::optional<tolva_client::Device> code() const override {
    auto panel = panel_.lock();
    if (!panel || !panel->code()) return std::nullopt;
    return panel->code()->device;
  }
  // The reference leads into the panel, which this call keeps alive only until it returns: read it
  // at once, or copy it.
  const std::optional<work::Problem>& problem() const override {
    auto panel = panel_.lock();
    return panel ? panel->problem() : none_;
  }
  void sign_in_to_server(const std::string& server) override {
    if (auto panel = panel_.lock()) panel->sign_in_to_server(server);
  }
  void sign_in_with_code(const std::string& server) override {
    if (auto panel = panel_.lock()) panel->sign_in_with_code(server);
  }
  void stop_browser() override {
    if (auto panel = panel_.lock()) panel->stop_browser();
  }
  void cancel_code() override {
    if (auto panel = panel_.lock()) panel->cancel_code();
  }
  void signed_out() override {
    if (auto panel = panel_.lock()) panel->signed_out();
  }
  // Drawn from the arguments alone, so it works without the panel.
  ui::Element typed_code(const std::string& id, const tolva_client::Device& device) const override {
    return setup::question::typed_code(id, device);
  }
  bool code_pressed(std::string_view id, std::string_view clicked) override {
    auto panel = panel_.lock();
    return panel && panel->code_pressed(id, clicked);
  }
  ui::Subscription on_changed(std::function<void()> listener) override {
    auto panel = panel_.lock();
    return panel ? panel->on_changed(std::move(listener)) : ui::Subscription{};
  }
  ui::Subscription observe(std::function<void()> observer) override {
    auto panel = panel_.lock();
    return panel ? panel->observe(std::move(observer)) : ui::Subscription{};
  }

 private:
  // A panel that is gone is in no state at all, not even None.
  bool is(Running running) const {
    auto panel = panel_.lock();
    return panel && panel->running() == running;
  }
  std::weak_ptr<setup::SetUp> panel_;
  // Static, so that the reference problem gives out does not hang on the life of this object.
  static inline const std::optional<work::Problem> none_{};
};

}  // namespace

std::shared_ptr<SetUpSide> side_of(std::weak_ptr<setup::SetUp> panel) {
  return std::make_shared<PanelSide>(std::move(panel));
}

}  // namespace tarnel::app::views::home
