// The account row: signing in to the coordination server in the browser,
// with a code or with a pasted link, and signing out.
#include <algorithm>
#include <chrono>

#include "app/dialogs/pieces.h"
#include "app/messages/messages.h"
#include "app/views/setup/addresses.h"
#include "app/views/setup/setup.h"

namespace tarnel::app::views::setup {

using namespace std::chrono_literals;
using messages::word;

namespace {

// The next look is timed only once the last one has answered, so two looks of one sign-in never
// overlap.
constexpr ui::Millis kBrowserLook = 100ms;
constexpr ui::Millis kSlowerBy = 5s;

// The server's interval in seconds, held to 1..60: a 0 becomes 1 s, so the asking never spins, and
// 300 becomes 60 s.
ui::Millis code_wait(std::uint64_t interval) {
  return std::chrono::seconds(std::clamp<std::uint64_t>(interval, 1, 60));
}

// Held to 1..600 s, so a code said to last 1800 s is given up after ten minutes.
ui::Millis code_life(std::uint64_t expires_in) {
  return std::chrono::seconds(std::clamp<std::uint64_t>(expires_in, 1, 600));
}

work::Problem code_ran_out() {
  work::Problem problem;
  problem.message = word("account.code_expired");
  problem.hints = {word("account.code_again")};
  return problem;
}

}  // namespace

// Reads the sign-in standing for the game in question off the UI thread. The answer is kept only
// if that same game is still in question when it arrives; without a game the old standing stays.
void SetUp::look_at_tarnel() {
  const std::optional<tolva_client::Address> address = in_question();
  if (!address) return;
  host_.executor().background([me = weak(), signed_in = calls_.signed_in, address = *address]() -> ui::Apply {
    app::setup::SignedIn standing = signed_in(address);
    return [me, address, standing = std::move(standing)]() mutable {
      auto panel = me.lock();
      if (!panel || !panel->in_question() || !same_game(*panel->in_question(), address)) return;
      panel->signed_in_ = std::move(standing);
      panel->redraw();
    };
  });
}

// Where browser and code sign-ins both end: a problem is shown, a success clears the refused key
// and tells the listeners, a cancel does neither. Callers clear `running_` or `code_` first, so
// that listeners find the sign-in over.
void SetUp::took_sign_in(std::optional<work::Problem> problem, bool cancelled) {
  if (problem) {
    problem_ = std::move(problem);
  } else if (!cancelled) {
    key_refused_ = false;
    changed();
  }
  look_at_tarnel();
  redraw();
}

void SetUp::signed_out() {
  look_at_tarnel();
  changed();
  redraw();
}

void SetUp::sign_in_at_browser() {
  const auto& address = in_question();
  if (!address) return;
  sign_in_to_server(address->server);
}

void SetUp::sign_in_to_server(const std::string& server) {
  if (running_ != Running::None) return;
  // A flag raised for an earlier sign-in must not stop this one.
  stop_ = std::make_shared<std::atomic<bool>>(false);
  running_ = Running::WaitingInBrowser;
  problem_.reset();
  redraw();
  host_.executor().background([me = weak(), begin = calls_.begin_at_browser, open = calls_.open_page, server,
                               stop = stop_]() -> ui::Apply {
    auto begun = begin(server, open);
    return [me, server, stop, begun = std::move(begun)]() mutable {
      auto panel = me.lock();
      if (!panel) return;
      if (!begun) {
        panel->running_ = Running::None;
        return panel->took_sign_in(std::move(begun.error()), false);
      }
      // `running_` stays WaitingInBrowser through the whole polling, which keeps the panel's other
      // tasks from starting.
      panel->look_in_browser(server, std::move(*begun), stop);
    };
  });
}

// One round of the browser wait: look in the background, then either finish or set a timer for the
// next round. The look gives true once signed in, false for not yet, or a problem. The stop flag
// is atomic because the UI thread raises it while a worker reads it.
void SetUp::look_in_browser(std::string server, std::shared_ptr<account::Begun> begun,
                            std::shared_ptr<std::atomic<bool>> stop) {
  if (stop->load()) {
    running_ = Running::None;
    return took_sign_in(std::nullopt, true);
  }
  host_.executor().background([me = weak(), look = calls_.look_at_browser, server = std::move(server),
                               begun = std::move(begun), stop = std::move(stop)]() mutable -> ui::Apply {
    // A stop seen here counts as "not yet"; the round after the timer then ends it as cancelled at
    // the check above.
    auto came = stop->load() ? std::expected<bool, work::Problem>(false) : look(server, *begun);
    return [me, came = std::move(came), server = std::move(server), begun = std::move(begun),
            stop = std::move(stop)]() mutable {
      auto panel = me.lock();
      if (!panel) return;
      if (!came || *came) {
        panel->running_ = Running::None;
        return panel->took_sign_in(came ? std::nullopt : std::optional(std::move(came.error())), false);
      }
      panel->browser_timer_ = panel->host_.clock().after(
          kBrowserLook, [me, server = std::move(server), begun = std::move(begun), stop = std::move(stop)]() mutable {
            if (auto panel = me.lock()) panel->look_in_browser(std::move(server), std::move(begun), std::move(stop));
          });
    };
  });
}

// Only raises the flag. The browser timer must still fire, since the round it starts is what sets
// `running_` back to None.
void SetUp::stop_browser() {
  stop_->store(true);
  redraw();
}

void SetUp::sign_in_with_code(const std::string& server) {
  if (running_ != Running::None || code_) return;
  running_ = Running::AskingForCode;
  problem_.reset();
  // Ties the answers to this attempt. If this is attempt 5, a cancel makes `attempt_` 6 and
  // whatever comes back for 5 is dropped.
  const std::uint64_t number = ++attempt_;
  redraw();
  host_.executor().background([me = weak(), begin = calls_.begin_code, server, number]() -> ui::Apply {
    auto device = begin(server);
    return [me, server, number, device = std::move(device)]() mutable {
      auto panel = me.lock();
      if (!panel) return;
      // From here the shown code, not `running_`, marks the sign-in as under way; that is why the
      // guard at the top tests both.
      panel->running_ = Running::None;
      panel->redraw();
      if (!device) {
        panel->problem_ = std::move(device.error());
        return panel->redraw();
      }
      // Cancelled while the server was asked: this code is nobody's.
      if (panel->attempt_ != number) return;
      // Both times are read before the device is moved into `code_` below.
      const ui::Millis wait = code_wait(device->interval);
      const ui::Instant deadline = panel->host_.clock().now() + code_life(device->expires_in);
      panel->code_ = ShownCode{.server = server, .device = std::move(*device)};
      panel->redraw();
      panel->ask_for_code(number, wait, deadline);
    };
  });
}

// Waits first and asks afterwards, and only an answer sets the next wait, so one question at a
// time is out for a code.
void SetUp::ask_for_code(std::uint64_t number, ui::Millis wait, ui::Instant deadline) {
  code_timer_ = host_.clock().after(wait, [me = weak(), number, wait, deadline] {
    auto panel = me.lock();
    if (!panel || !panel->code_current(number)) return;
    // The worker gets its own copy of the code, as a cancel may empty `code_` while the server is
    // being asked.
    panel->host_.executor().background([me, look = panel->calls_.look_for_code, shown = *panel->code_, number, wait,
                                        deadline]() -> ui::Apply {
      auto answer = look(shown.server, shown.device);
      return [me, answer = std::move(answer), number, wait, deadline]() mutable {
        if (auto panel = me.lock()) panel->took_code_answer(number, std::move(answer), wait, deadline);
      };
    });
  });
}

void SetUp::took_code_answer(std::uint64_t number, server::Or<server::Typed> answer, ui::Millis wait,
                             ui::Instant deadline) {
  if (!code_current(number)) return;
  const auto end = [&](std::optional<work::Problem> problem) {
    code_.reset();
    took_sign_in(std::move(problem), false);
  };
  if (!answer) return end(std::move(answer.error()));
  // Lateness matters only to an answer that would mean asking again; a sign-in that arrives after
  // the deadline still counts.
  const bool late = host_.clock().now() >= deadline;
  switch (*answer) {
    case server::Typed::Pending:
      if (late) return end(code_ran_out());
      return ask_for_code(number, wait, deadline);
    case server::Typed::SlowDown:
      if (late) return end(code_ran_out());
      // The longer wait is carried into the later rounds: from 5 s, two of these answers make it
      // 10 s and then 15 s.
      return ask_for_code(number, wait + kSlowerBy, deadline);
    case server::Typed::SignedIn: return end(std::nullopt);
  }
}

// Also works before a code has arrived: the raised number makes an answer still on its way stale,
// and the timer stops a question not yet asked.
void SetUp::cancel_code() {
  code_.reset();
  ++attempt_;
  code_timer_.cancel();
  redraw();
}

void SetUp::copy_code() {
  if (code_) host_.copy(code_->device.user_code);
}

void SetUp::open_code_page() {
  if (!code_) return;
  const std::string& page = question::code_page(code_->device);
  if (openable(page)) host_.open_address(page);
}

// False when the click is none of this box's buttons or no code is shown, so the caller can try it
// elsewhere.
bool SetUp::code_pressed(std::string_view box_id, std::string_view clicked) {
  const auto pressed = question::code_button(box_id, clicked);
  if (!pressed || !code_) return false;
  switch (*pressed) {
    case question::CodeButton::Copy: copy_code(); break;
    case question::CodeButton::Open: open_code_page(); break;
    case question::CodeButton::Cancel: cancel_code(); break;
  }
  return true;
}

bool SetUp::link_usable() const { return signed_in_.has_value() && dialogs::input_has_text(link_); }

// Goes by the open game even while another is being joined, unlike the browser way in.
void SetUp::sign_in_to_tarnel() {
  if (!game_ || running_ != Running::None || !link_usable()) return;
  running_ = Running::SigningInWithLink;
  problem_.reset();
  redraw();
  with_tarnel([call = calls_.sign_in_with_link, address = *game_, link = dialogs::input_text(link_)] {
                return call(address, link);
              });
}

void SetUp::sign_out_of_tarnel() {
  if (!game_ || running_ != Running::None) return;
  running_ = Running::SigningOutOfTarnel;
  problem_.reset();
  redraw();
  with_tarnel([call = calls_.sign_out_of_server, address = *game_] { return call(address); });
}

// Runs a link sign-in or a sign-out whose caller has already set `running_`, and clears it when
// the answer is in.
void SetUp::with_tarnel(std::function<app::setup::SignInTriple()> operation) {
  host_.executor().background([me = weak(), operation = std::move(operation)]() -> ui::Apply {
    app::setup::SignInTriple triple = operation();
    return [me, triple = std::move(triple)]() mutable {
      auto panel = me.lock();
      if (!panel) return;
      panel->running_ = Running::None;
      if (triple.problem) panel->problem_ = std::move(triple.problem);
      else panel->changed();
      // The operation brings the new standing along, so no second look is needed. If another game
      // came into question meanwhile, the standing is dropped, though a problem is still shown.
      if (panel->in_question() && same_game(*panel->in_question(), triple.address)) {
        panel->signed_in_ = std::move(triple.signed_in);
      }
      panel->redraw();
    };
  });
}

}  // namespace tarnel::app::views::setup
