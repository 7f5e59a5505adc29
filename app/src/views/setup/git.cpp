// Installing git and Git LFS, and waiting for an installer that finishes
// outside the application.
#include <chrono>

#include "app/views/setup/setup.h"

namespace tarnel::app::views::setup {

using namespace std::chrono_literals;

namespace {

// An hour in all with five seconds between checks makes at most 720 checks.
constexpr ui::Millis kInstallerWait = 3600s;
constexpr ui::Millis kInstallerCheck = 5s;

}  // namespace

void SetUp::install_git() { run(Running::InstallingGit, calls_.install_git); }

void SetUp::install_git_lfs() {
  if (standing_ && !standing_->git) return;
  run(Running::InstallingGitLfs, calls_.install_git_lfs);
}

// Runs one install or sign-out in the background and takes over the standing it brings back. A
// call made while another task runs is dropped, not queued.
void SetUp::run(Running task, std::function<app::setup::SetUpPair()> call) {
  if (running_ != Running::None) return;
  running_ = task;
  problem_.reset();
  redraw();
  // The work holds only a weak pointer and its own copy of the call, so it neither keeps a closed
  // panel alive nor touches it from the background.
  host_.executor().background([me = weak(), call = std::move(call)]() -> ui::Apply {
    app::setup::SetUpPair pair = call();
    return [me, pair = std::move(pair)]() mutable {
      auto panel = me.lock();
      if (!panel) return;
      panel->running_ = Running::None;
      if (!pair.result) panel->problem_ = std::move(pair.result.error());
      else if (*pair.result == app::setup::Installing::Apple) panel->wait_for_apple();
      // The standing is taken after a failure too. It comes after wait_for_apple() so that a
      // standing with git in it ends the wait at once.
      panel->took_look(std::move(pair.standing));
    };
  });
}

void SetUp::wait_for_apple() {
  waiting_for_apple_ = true;
  check_for_git(host_.clock().now() + kInstallerWait);
}

void SetUp::check_for_git(ui::Instant deadline) {
  if (!waiting_for_apple_) return;
  if (host_.clock().now() >= deadline) {
    waiting_for_apple_ = false;
    redraw();
    return;
  }
  apple_timer_ = host_.clock().after(kInstallerCheck, [me = weak(), deadline] {
    auto panel = me.lock();
    if (!panel || !panel->waiting_for_apple_) return;
    panel->host_.executor().background([me, installed = panel->calls_.git_installed, deadline]() -> ui::Apply {
      const bool git = installed();
      return [me, git, deadline] {
        auto panel = me.lock();
        // A look may have found git while this check ran, and the wait is then already over.
        if (!panel || !panel->waiting_for_apple_) return;
        // The deadline is handed on unchanged, so repeated checks do not lengthen the wait.
        if (!git) return panel->check_for_git(deadline);
        panel->waiting_for_apple_ = false;
        panel->look();
        panel->redraw();
      };
    });
  });
}

}  // namespace tarnel::app::views::setup
