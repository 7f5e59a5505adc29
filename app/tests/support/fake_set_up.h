#pragma once
// A set-up panel for the views that embed the sign-in panel: its state is
// set by the test, and every sign-in step asked of it is recorded.

#include <optional>
#include <string>
#include <vector>

#include "app/ui/entity.h"
#include "app/views/home/set_up_side.h"

namespace tarnel::app::views_testing {

class FakeSetUp final : public views::home::SetUpSide {
 public:
  bool may = true;
  bool in_browser = false;
  bool asking_code = false;
  std::optional<tolva_client::Device> shown_code;
  std::optional<work::Problem> current_problem;
  // What was asked, in order: "browser <server>", "code <server>", "stop",
  // "cancel-code", "signed-out", "code-button <id>".
  std::vector<std::string> asked;

  bool may_sign_in() const override { return may; }
  bool waiting_in_browser() const override { return in_browser; }
  bool asking_for_code() const override { return asking_code; }
  std::optional<tolva_client::Device> code() const override { return shown_code; }
  const std::optional<work::Problem>& problem() const override { return current_problem; }
  void sign_in_to_server(const std::string& server) override { asked.push_back("browser " + server); }
  void sign_in_with_code(const std::string& server) override { asked.push_back("code " + server); }
  void stop_browser() override { asked.push_back("stop"); }
  void cancel_code() override { asked.push_back("cancel-code"); }
  void signed_out() override {
    asked.push_back("signed-out");
    tell_changed();
  }
  ui::Element typed_code(const std::string& id, const tolva_client::Device& device) const override {
    return ui::column(id, {ui::text(id + "-code", device.user_code), ui::button("cancel-" + id, "Cancel")});
  }
  bool code_pressed(std::string_view id, std::string_view clicked) override {
    if (clicked != "cancel-" + std::string(id)) return false;
    asked.push_back("code-button " + std::string(clicked));
    return true;
  }
  ui::Subscription on_changed(std::function<void()> listener) override { return changed_.observe(std::move(listener)); }
  ui::Subscription observe(std::function<void()> observer) override { return shown_.observe(std::move(observer)); }

  // A sign-in or sign-out happened here; what the panel shows changed.
  void tell_changed() { changed_.notify(); }
  void tell_shown() { shown_.notify(); }

 private:
  ui::Entity<int> changed_ = ui::Entity<int>::make(0);
  ui::Entity<int> shown_ = ui::Entity<int>::make(0);
};

}  // namespace tarnel::app::views_testing
