#pragma once
// What the sign-in panel reads and drives of the set-up panel: its account
// sign-in steps, their state and their problem. The window gives the set-up
// panel itself; tests give a stand-in.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/element.h"
#include "app/ui/entity.h"
#include "app/work/work.h"
#include "tolva_client/server.h"

namespace tarnel::app::views::home {

class SetUpSide {
 public:
  virtual ~SetUpSide() = default;

  // Idle or only looking, with no GitHub code shown and no installer
  // waited for: a sign-in may start.
  virtual bool may_sign_in() const = 0;
  virtual bool waiting_in_browser() const = 0;
  virtual bool asking_for_code() const = 0;
  // The sign-in code the set-up panel shows, if any.
  virtual std::optional<tolva_client::Device> code() const = 0;
  virtual const std::optional<work::Problem>& problem() const = 0;

  virtual void sign_in_to_server(const std::string& server) = 0;
  virtual void sign_in_with_code(const std::string& server) = 0;
  // Raises the browser sign-in's stop flag.
  virtual void stop_browser() = 0;
  virtual void cancel_code() = 0;
  // This computer was signed out by a view of its own.
  virtual void signed_out() = 0;

  // The code panel under `id`, and whether a click was on one of its
  // buttons (then it was handled).
  virtual ui::Element typed_code(const std::string& id, const tolva_client::Device& device) const = 0;
  virtual bool code_pressed(std::string_view id, std::string_view clicked) = 0;

  // A sign-in or sign-out happened; and anything the panel shows changed.
  virtual ui::Subscription on_changed(std::function<void()> listener) = 0;
  virtual ui::Subscription observe(std::function<void()> observer) = 0;
};

}  // namespace tarnel::app::views::home
