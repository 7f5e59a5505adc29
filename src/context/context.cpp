/*
 * Passes what an operation says, asks and reports to the callbacks from its setup, and words
 * command names to suit the caller. A callback that was not given has a fixed outcome: lines and
 * progress are dropped, a question gets no answer, and the operation counts as not cancelled.
 */
#include "context/context.h"

#include <unistd.h>

#include "text/text.h"

namespace tarnel::context {

// Mutexes cannot move, so they live behind a pointer to keep Context movable; a moved-from context
// has lost it and must not be called. With one lock for each callback, an ask callback may call
// out, but none may re-enter its own method, as these locks are not recursive.
struct Context::Callbacks {
  std::mutex out_lock, ask_lock, confirm_lock, progress_lock;
  ContextSetup setup;
};

// The mode is copied out before the body moves the setup away.
Context::Context(git::Git handle, ContextSetup setup)
    : git(std::move(handle)), mode(setup.mode), callbacks_(std::make_unique<Callbacks>()) {
  callbacks_->setup = std::move(setup);
}

// Defaulted here because destroying the unique_ptr needs the complete Callbacks type, which the
// header only declares.
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;
Context::~Context() = default;

void Context::out(std::string_view line) {
  std::scoped_lock lock(callbacks_->out_lock);
  if (callbacks_->setup.out) callbacks_->setup.out(text::plain(line));
}

std::optional<std::string> Context::ask(std::string_view question) {
  std::scoped_lock lock(callbacks_->ask_lock);
  if (!callbacks_->setup.ask) return std::nullopt;
  return callbacks_->setup.ask(question);
}

std::uint8_t Context::confirm(std::string_view question) {
  std::scoped_lock lock(callbacks_->confirm_lock);
  if (!callbacks_->setup.confirm) return kNobodyToAsk;
  return callbacks_->setup.confirm(question);
}

void Context::progress(const std::optional<Progress>& report) {
  // The new report is stored before the comparison. Since the stored one starts empty, clearing
  // progress that was never shown calls nothing.
  std::optional<Progress> previous = std::exchange(last_progress_, report);
  if (previous == report) return;
  std::scoped_lock lock(callbacks_->progress_lock);
  if (callbacks_->setup.progress) callbacks_->setup.progress(report);
}

bool Context::can_confirm() const { return static_cast<bool>(callbacks_->setup.confirm); }

bool Context::shows_progress() const { return static_cast<bool>(callbacks_->setup.progress); }

// Asks the callback afresh each time and remembers no earlier answer.
bool Context::cancelled() const { return callbacks_->setup.cancelled && callbacks_->setup.cancelled(); }

TarnelResult<void> Context::stop_if_cancelled(std::string_view left_done) const {
  if (!cancelled()) return {};
  return std::unexpected(TarnelError("Stopped: the call was cancelled.")
                             .kind(ErrorKind::Cancelled)
                             .hint(left_done.empty() ? std::string("Nothing was changed.") : std::string(left_done)));
}

std::string Context::cmd(std::string_view verb, std::string_view command_args, std::string_view tool_args) const {
  switch (mode) {
    case Mode::CommandLine:
      return "tarnel " + std::string(verb) + (command_args.empty() ? "" : " " + std::string(command_args));
    case Mode::Agent:
      return "the \"" + std::string(verb) + "\" tool" + (tool_args.empty() ? "" : " with " + std::string(tool_args));
    case Mode::Window:
      break;
  }
  // Only Window gets here. Both argument texts are left out, so "lock" becomes "Hold a file"
  // whatever they say, and a verb without a button becomes "the window".
  static constexpr std::pair<std::string_view, std::string_view> kButtons[] = {
      {"save", "Save"}, {"ship", "Ship"}, {"undo", "Undo"}, {"lock", "Hold a file"}, {"unlock", "Let go"},
      {"start", "Start"}};
  for (const auto& [word, button] : kButtons) {
    if (word == verb) return std::string(button);
  }
  return "the window";
}

}  // namespace tarnel::context
