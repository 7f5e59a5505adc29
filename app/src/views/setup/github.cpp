// Signing in to GitHub with a code, signing out, and the user's picture.
#include <chrono>

#include "app/messages/messages.h"
#include "app/views/setup/addresses.h"
#include "app/views/setup/setup.h"

namespace tarnel::app::views::setup {

using namespace std::chrono_literals;
using app::setup::Code;
using app::setup::Waiting;
using messages::word;

namespace {

constexpr ui::Millis kSlowerBy = 5s;

work::Problem expired() {
  work::Problem problem;
  problem.message = word("setup_error.expired");
  problem.hints = {word("setup_error.sign_in_again_for_new")};
  return problem;
}

}  // namespace

void SetUp::sign_in() {
  if (running_ != Running::None) return;
  if (standing_ && !standing_->git) return;
  running_ = Running::AskingGitHub;
  problem_.reset();
  // Each attempt carries its own number. cancel_github_code() raises the counter, so an answer
  // that comes back with an older number is recognised and dropped.
  const std::uint64_t generation = ++github_generation_;
  redraw();
  host_.executor().background([me = weak(), begin = calls_.begin_github, generation]() -> ui::Apply {
    auto begun = begin();
    return [me, begun = std::move(begun), generation]() mutable {
      auto panel = me.lock();
      if (!panel) return;
      // Cleared before the other tests, because a failed or dropped answer must also free the
      // panel for the next task.
      panel->running_ = Running::None;
      if (!begun) {
        panel->problem_ = std::move(begun.error());
        panel->redraw();
        return;
      }
      // A cancel while GitHub was asked makes this code nobody's.
      if (panel->github_generation_ != generation) return panel->redraw();
      // The code has to be stored before copy_and_open(), which reads it from github_code_ and
      // does nothing without it.
      panel->github_code_ = *begun;
      panel->copy_and_open();
      panel->redraw();
      const ui::Millis interval = std::chrono::seconds(begun->interval);
      // The time counts from the arrival of the code. With an interval of 5 and expires_in of 900,
      // the first question goes out after 5 seconds and waiting ends at the first unfinished
      // answer from second 900 on.
      const ui::Instant deadline = panel->host_.clock().now() + std::chrono::seconds(begun->expires_in);
      panel->poll_github(generation, std::move(*begun), interval, deadline);
    };
  });
}

void SetUp::copy_and_open() {
  if (!github_code_) return;
  host_.copy(github_code_->user_code);
  if (openable(github_code_->verification_uri)) host_.open_address(github_code_->verification_uri);
}

// Cancelling the timer stops a question not yet sent; the raised generation takes care of one
// already on its way.
void SetUp::cancel_github_code() {
  github_code_.reset();
  ++github_generation_;
  github_timer_.cancel();
  redraw();
}

// Sets the timer for a single question. The next one is set by took_github() only after the answer
// is in, so two questions of one sign-in never overlap.
void SetUp::poll_github(std::uint64_t generation, Code code, ui::Millis interval, ui::Instant deadline) {
  github_timer_ = host_.clock().after(interval, [me = weak(), generation, code = std::move(code), interval,
                                                 deadline]() mutable {
    auto panel = me.lock();
    if (!panel || panel->github_generation_ != generation || !panel->github_code_) return;
    panel->host_.executor().background(
        [me, ask = panel->calls_.ask_github, generation, code = std::move(code), interval, deadline]() -> ui::Apply {
          auto answer = ask(code);
          return [me, generation, answer = std::move(answer), code, interval, deadline]() mutable {
            if (auto panel = me.lock()) panel->took_github(generation, std::move(answer), std::move(code), interval, deadline);
          };
        });
  });
}

void SetUp::took_github(std::uint64_t generation, std::expected<Waiting, work::Problem> answer, Code code,
                        ui::Millis interval, ui::Instant deadline) {
  // Tested again, since the user may have cancelled while the question was in the background.
  if (github_generation_ != generation || !github_code_) return;
  const auto end = [&](std::optional<work::Problem> problem) {
    if (problem) problem_ = std::move(problem);
    github_code_.reset();
    redraw();
  };
  if (!answer) return end(std::move(answer.error()));
  // Lateness counts only for answers that would mean waiting on; a sign-in that arrives after the
  // deadline is still taken.
  const bool late = host_.clock().now() >= deadline;
  switch (answer->kind) {
    case Waiting::Kind::Pending:
      if (late) return end(expired());
      return poll_github(generation, std::move(code), interval, deadline);
    case Waiting::Kind::SlowDown:
      if (late) return end(expired());
      // The longer interval is passed along and so stays: from 5 seconds, two such answers lead to
      // 10 and then 15.
      return poll_github(generation, std::move(code), interval + kSlowerBy, deadline);
    case Waiting::Kind::SignedIn: {
      // GitHub's answer is put into the last known standing, which saves a new look. If none is
      // known, git is taken as present and Git LFS as missing.
      app::setup::Standing result = standing_.value_or(app::setup::Standing{.github = {}, .git = true, .git_lfs = false});
      result.github = std::move(answer->state);
      // The code goes first because took_look() redraws and would otherwise still show it.
      github_code_.reset();
      took_look(std::move(result));
      return;
    }
  }
}

void SetUp::sign_out() { run(Running::SigningOutOfGitHub, calls_.sign_out_of_github); }

// fetching_ names the login whose picture is wanted now. If it changes or is cleared before the
// bytes arrive, they are dropped.
void SetUp::fetch_picture(const std::string& login) {
  fetching_ = login;
  host_.executor().background([me = weak(), fetch = calls_.fetch_picture, login]() -> ui::Apply {
    auto bytes = fetch(login);
    return [me, login, bytes = std::move(bytes)]() mutable {
      auto panel = me.lock();
      if (!panel || panel->fetching_ != login) return;
      panel->fetching_.reset();
      // A missing picture is not reported as a problem. As fetching_ is already cleared, the next
      // look tries again.
      if (!bytes || bytes->empty()) return;
      panel->picture_ = Picture{.login = login, .bytes = std::move(*bytes)};
      panel->redraw();
    };
  });
}

}  // namespace tarnel::app::views::setup
