// The work queue: one action at a time in the background, its outcome
// applied on the UI thread, then the next action, and only after it an
// owed look or a claim of the files touched meanwhile.
#include "app/window/companion.h"
#include "error/error.h"
#include "app/window/way_past.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;

bool Companion::free() const {
  return state_.queue.empty() && (!state_.running || is_quiet(*state_.running));
}

void Companion::run_in_turn(std::optional<std::string> asked_by, std::vector<work::Action> actions) {
  if (!state_.folder || !free()) return;
  state_.asked_by = std::move(asked_by);
  const bool looking = state_.running && std::holds_alternative<work::Looking>(*state_.running);
  for (auto& action : actions) {
    if (looking && std::holds_alternative<work::Looking>(action)) continue;
    state_.queue.push_back(std::move(action));
  }
  redraw();
  if (!state_.running) next();
}

void Companion::next() {
  if (state_.queue.empty()) return;
  work::Action action = std::move(state_.queue.front());
  state_.queue.pop_front();
  if (!state_.folder) return;
  state_.running = action;
  if (!std::holds_alternative<work::Claiming>(action)) {
    state_.team.started = services_.clock.now();
    state_.look_wanted = false;
    state_.edited_since = false;
  }
  redraw();
  const Alive alive = alive_;
  const std::uint64_t generation = state_.generation;
  ui::Executor& executor = services_.executor;
  // Progress is posted from the job's thread; each report finds the view
  // (or not) on the UI thread.
  work::Follow follow = [this, alive, generation, &executor](const std::optional<context::Progress>& item) {
    executor.post([this, alive, generation, item] {
      if (alive.expired() || state_.generation != generation) return;
      state_.progress = item;
      redraw();
    });
  };
  executor.background([this, alive, generation, folder = *state_.folder, action, follow = std::move(follow),
                       run = services_.run]() -> ui::Apply {
    auto outcome = std::make_shared<work::Outcome>(run(folder, action, follow));
    return [this, alive, generation, action, outcome] {
      if (alive.expired() || state_.generation != generation) return;
      finish(action, std::move(*outcome));
    };
  });
}

namespace {

bool lists_all(const std::vector<std::string>& listed, const std::vector<std::string>& paths) {
  return std::ranges::all_of(paths, [&](const std::string& path) { return std::ranges::find(listed, path) != listed.end(); });
}

}  // namespace

void Companion::empty_used_input(const work::Action& action) {
  Inputs& inputs = state_.inputs;
  if (std::holds_alternative<work::Starting>(action)) inputs.work_name.clear();
  if (std::holds_alternative<work::Saving>(action) || std::holds_alternative<work::Shipping>(action)) {
    inputs.save_message.clear();
  }
  if (std::holds_alternative<work::Connecting>(action)) inputs.repository.clear();
  if (std::holds_alternative<work::Releasing>(action)) {
    inputs.save_message.clear();
    inputs.channel.clear();
  }
}

void Companion::finish(const work::Action& action, work::Outcome outcome) {
  state_.progress.reset();
  const bool key_refused = outcome.problem && outcome.problem->kind == static_cast<std::uint8_t>(ErrorKind::SignIn);
  tell_news(outcome);
  const bool quiet = is_quiet(action);
  if (const auto* claiming = std::get_if<work::Claiming>(&action); claiming && !outcome.look) {
    // No look ran: the claim took no locks. The files it was given hold
    // unsaved changes, so a status that does not list one of them is out
    // of date, and the edit should show now rather than at the next quiet
    // look.
    state_.running.reset();
    if (state_.look && !lists_all(state_.look->unsaved, claiming->paths)) state_.look_owed = true;
    redraw();
    return after_work();
  }
  if (outcome.look) state_.look_owed = false;
  if (!quiet && outcome.problem) state_.queue.clear();
  state_.running.reset();
  if (state_.folder && outcome.look) games_.remember(*state_.folder);
  if (outcome.look) took_releases(outcome);
  state_.look = std::move(outcome.look);
  state_.unintroduced = outcome.unintroduced;
  state_.connected = outcome.connected;
  state_.other_version = std::move(outcome.other_version);
  state_.github_page = std::move(outcome.github_page);
  // What the folder now holds may differ from what the previews show; a
  // game with no line to its remote cannot fetch what is not here.
  if (state_.look) {
    previews_->looked(state_.connected);
    ++previews_turn_;
  }
  seed();

  if (!quiet) state_.said = std::move(outcome.said);
  // A quiet look that finds nothing wrong leaves a problem of other work
  // on screen: it is still true, and the look did not redo that work.
  if (!(quiet && !outcome.problem && !state_.quiet_problem)) {
    state_.way_past.reset();
    state_.problem.reset();
    if (outcome.problem) state_.way_past = way_past_texts(action, *outcome.problem);
    // A clash shows as the status's clash list, not as a problem.
    if (outcome.problem && outcome.problem->kind != 1) state_.problem = std::move(outcome.problem);
    state_.quiet_problem = quiet || outcome.problem_from_look;
  }
  if (!state_.problem) empty_used_input(action);
  tell_set_up(key_refused);
  redraw();
  after_work();
}

void Companion::after_work() {
  next();
  if (!state_.running) state_.asked_by.reset();
  if (state_.look_owed) {
    state_.look_owed = false;
    look_on_its_own();
  }
  if (state_.look_wanted && !state_.running && state_.queue.empty()) look_on_its_own();
  claim_touched();
  if (state_.leaving_shown) {
    // Nothing left to cut short: the question answers itself.
    if (!unfinished()) close_leaving();
    redraw();
  }
}

void Companion::claim_touched() {
  if (state_.touched.empty() || state_.running || !state_.queue.empty() || !state_.folder) return;
  work::Claiming claiming;
  claiming.paths.assign(state_.touched.begin(), state_.touched.end());
  state_.touched.clear();
  state_.queue.push_back(std::move(claiming));
  next();
}

void Companion::look_on_its_own() {
  // A look would change what an open dialog shows under the user's hands;
  // it is owed until the last dialog closes.
  if (!dialogs_.empty()) {
    state_.look_wanted = true;
    return;
  }
  if (state_.running && std::holds_alternative<work::Claiming>(*state_.running)) {
    state_.look_owed = true;
    return;
  }
  if (!state_.running && state_.queue.empty()) run_in_turn(std::nullopt, {work::Looking{}});
}

void Companion::dialogs_closed() {
  // Posted: a confirmation's own work, queued after its dialog closed,
  // goes first, and the owed look waits behind it.
  const Alive alive = alive_;
  services_.executor.post([this, alive] {
    if (alive.expired() || !dialogs_.empty() || !state_.look_wanted) return;
    if (!state_.running && state_.queue.empty()) look_on_its_own();
  });
}

void Companion::look_if_idle() {
  if (state_.team.line_up && !state_.look_wanted && !state_.edited_since) return redraw();
  look_on_its_own();
}

void Companion::edited(const std::vector<std::string>& names) {
  // Before the folder's first look nothing is known to compare with, and
  // that look sees these changes anyway.
  if (!state_.look) return;
  if (!names.empty()) {
    state_.edited_since = true;
    stirred();
    go_through_again();
  }
  state_.touched.insert(names.begin(), names.end());
  claim_touched();
}

}  // namespace tarnel::app::window
