/*
 * Turns the window's events into changes of `state_` and into work for `run_in_turn`, and asks the
 * `redraw` hook for a new frame. `handle` offers an event to the dialogs, then to the set-up, and
 * then acts on its type; clicks go on to `press`, which chooses the work by the element's id. The
 * constructor and `switch_to` both put the folder into the state first and then watch, listen and
 * look, in that order. The weak `alive_` and the cache's generation let a late message find out
 * that its window or run is gone.
 */
#include "app/window/companion.h"

#include "app/messages/messages.h"
#include "app/window/desktop.h"
#include "text/text.h"

namespace tarnel::app::window {

using messages::word;
namespace fs = std::filesystem;

namespace {
constexpr ui::Millis kQuietLook{45'000};
}

// The folder is turned into the game's root before anything uses it, as the hosting test, the
// previews and the title all read `state_.folder`. A service that makes no previews is replaced by
// an empty cache, so `previews_` can be used without a test.
Companion::Companion(std::optional<fs::path> folder, games::Games games, Hooks hooks, Services services)
    : games_(std::move(games)), hooks_(std::move(hooks)), services_(std::move(services)) {
  ear_->executor = &services_.executor;
  if (folder) {
    state_.folder = games::root(*folder);
    state_.hosted = services_.on_ossel(*state_.folder);
  }
  previews_ = services_.previews ? services_.previews(services_.executor, state_.folder) : no_preview_cache();
  previews_seen_ = previews_->observe([this] {
    ++previews_turn_;
    redraw();
  });
  if (hooks_.title) hooks_.title(title());
  dialogs_.on_emptied([this] { dialogs_closed(); });
  make_set_up();
  watch();
  listen();
  look_first();
  queue_quiet_timer();
}

// The ear is closed first, so that the cache server's thread, which may outlive the window, has
// nowhere to post while the members go.
Companion::~Companion() {
  ear_->close();
  drop_cache();
  // The watcher's thread may still post; what it posts finds `alive_` gone.
  watcher_.reset();
}

std::string Companion::title() const {
  return state_.folder ? games::name(*state_.folder) + " - Tarnel" : "Tarnel";
}

// Only crossing `kWide` changes the layout, so other steps of a resize cause no redraw.
void Companion::set_width(int width) {
  const bool was_wide = width_ >= kWide;
  width_ = width;
  if (was_wide != (width_ >= kWide)) redraw();
}

void Companion::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

void Companion::look_first() {
  run_in_turn(std::nullopt, {work::Looking{}});
  if (state_.folder && state_.hosted) run_in_turn(std::nullopt, {work::FillingIn{}});
}

// The timer fires once and queues itself again, which gives a look every 45 seconds when the
// window is idle. A busy moment skips that look but not the next timer.
void Companion::queue_quiet_timer() {
  quiet_timer_ = services_.clock.after(kQuietLook, [this] {
    look_if_idle();
    queue_quiet_timer();
  });
}

// Returns false and changes nothing while the window isn't free. Otherwise it builds a fresh
// state, so whatever isn't copied over here is forgotten with the old folder.
bool Companion::switch_to(std::optional<fs::path> folder) {
  if (!free()) return false;
  drop_cache();
  State next;
  next.folder = folder ? std::optional(games::root(*folder)) : std::nullopt;
  next.hosted = next.folder && services_.on_ossel(*next.folder);
  // Counters go on from the old state and don't restart at zero, or a number from the old folder
  // could come up again and match.
  next.generation = state_.generation + 1;
  next.cache_generation = state_.cache_generation + 1;
  next.look_over_generation = state_.look_over_generation;
  // `listen` below raises it for the new folder's line.
  next.team.line_generation = state_.team.line_generation;
  next.inputs = state_.inputs;
  next.inputs.clear_for_switch();
  next.progress = state_.progress;
  next.busy = state_.busy;
  next.leaving_shown = state_.leaving_shown;
  state_ = std::move(next);
  previews_->turn_to(state_.folder);
  if (hooks_.title) hooks_.title(title());
  turn_set_up();
  watch();
  listen();
  look_first();
  redraw();
  return true;
}

// Quiet work is passed over, so a look in the background doesn't hold up closing. Running work is
// named before queued work, and that before the busy words.
std::optional<std::string> Companion::unfinished() const {
  if (state_.running && !is_quiet(*state_.running)) return std::string(work::activity(*state_.running));
  for (const auto& action : state_.queue) {
    if (!is_quiet(action)) return std::string(work::activity(action));
  }
  if (!state_.busy.empty()) return state_.busy.front();
  return std::nullopt;
}

bool Companion::may_close() {
  const auto activity = unfinished();
  if (!activity) return true;
  // One leaving dialog, however often the close is asked for.
  if (!state_.leaving_shown) {
    state_.leaving_shown = true;
    open_leaving(*activity);
    redraw();
  }
  if (hooks_.front) hooks_.front();
  return false;
}

void Companion::done_with(std::string_view word) {
  if (auto found = std::ranges::find(state_.busy, word); found != state_.busy.end()) state_.busy.erase(found);
  if (state_.leaving_shown) {
    close_leaving();
    redraw();
  }
}

// The wish for a look is noted even when work is under way; it starts at once only if nothing runs
// or waits.
void Companion::line_is_up(bool up) {
  state_.team.line_up = up;
  if (up) {
    state_.look_wanted = true;
    if (!state_.running && state_.queue.empty()) look_on_its_own();
  }
}

void Companion::show_in_folder(std::string_view relative) {
  if (!state_.folder || !hooks_.show_path) return;
  if (auto what = shown(*state_.folder, relative)) hooks_.show_path(what->path, what->reveal);
}

void Companion::drop_cache() {
  if (state_.cache && state_.cache->stop) state_.cache->stop->store(true);
  state_.cache.reset();
}

void Companion::toggle_cache() {
  // Raised on stopping as well as on starting, so lines still on their way from the stopped run no
  // longer match.
  ++state_.cache_generation;
  if (state_.cache) {
    drop_cache();
    return redraw();
  }
  if (!state_.folder) return;
  const Alive alive = alive_;
  const std::uint64_t generation = state_.cache_generation;
  // The server's thread outlives the window: it posts through the ear,
  // which the window closes as it goes, never into an executor that may
  // be gone. A message of an older run, or for a window gone, finds nothing.
  std::shared_ptr<Ear> ear = ear_;
  auto told = [this, alive, generation, ear](std::function<void(CacheRun&)> change) {
    ear->post([this, alive, generation, change = std::move(change)] {
      // `alive` must be tested first: the other two conditions read members through `this`, which
      // is gone once it has expired.
      if (alive.expired() || state_.cache_generation != generation || !state_.cache) return;
      change(*state_.cache);
      redraw();
    });
  };
  auto stop = services_.serve_cache(
      *state_.folder,
      [told](std::string_view line) { told([line = std::string(line)](CacheRun& run) { run.lines.push_back(line); }); },
      [told](std::optional<work::Problem> problem) {
        told([problem = std::move(problem)](CacheRun& run) {
          // No problem means the server ended by itself. `ended` is set in both cases, and the
          // card's button then offers to put it away.
          run.status = problem ? CacheRun::Status::Failed : CacheRun::Status::Ended;
          run.problem = problem;
          run.ended = true;
        });
      });
  state_.cache = CacheRun{.stop = std::move(stop)};
  redraw();
}

void Companion::put_away_result() {
  state_.said.clear();
  state_.problem.reset();
  state_.way_past.reset();
  state_.quiet_problem = false;
  redraw();
}

void Companion::press(const std::string& id) {
  if (press_frame(id)) return;
  if (id == "look") return run_in_turn(id, {work::Looking{}});
  if (id == "catch-up") return run_in_turn(id, {work::GettingLatest{}});
  if (id == "put-away-problem" || id == "put-away") return put_away_result();
  if (id == "stop-engine-cache") return toggle_cache();
  if (id == "save" || id == "save-clash") return save(id);
  if (id == "introduce") {
    return run_in_turn(id, {work::Introducing{.name = std::string(text::trim(state_.inputs.name)),
                                              .email = std::string(text::trim(state_.inputs.email))}});
  }
  if (id == "connect-go") {
    return run_in_turn(id, {work::Connecting{.address = std::string(text::trim(state_.inputs.repository))}});
  }
  if (id == "way-past" && state_.way_past) return run_in_turn(id, {state_.way_past->action});
  const bool keep_mine = id.starts_with("keep-mine-");
  if ((keep_mine || id.starts_with("keep-theirs-")) && state_.look) {
    // Cuts the prefix off, 10 characters or 12: "keep-theirs-3" leaves "3" and means the fourth
    // clash. The test below drops a number beyond the present look, which may have fewer clashes
    // than the page that was clicked.
    const std::string index = id.substr(keep_mine ? 10 : 12);
    const auto i = static_cast<std::size_t>(std::strtoull(index.c_str(), nullptr, 10));
    if (i >= state_.look->clashes.size() || index.empty()) return;
    work::SortingClash sorting;
    sorting.theirs = !keep_mine;
    sorting.files = {state_.look->clashes[i].path};
    return run_in_turn(id, {std::move(sorting)});
  }
  if ((id == "keep-all-mine" || id == "keep-all-theirs") && state_.look) {
    work::SortingClash sorting;
    sorting.theirs = id == "keep-all-theirs";
    for (const auto& clash : state_.look->clashes) sorting.files.push_back(clash.path);
    return run_in_turn(id, {std::move(sorting)});
  }
  if (id.starts_with("take-back-") && state_.look) {
    const auto i = static_cast<std::size_t>(std::strtoull(id.c_str() + 10, nullptr, 10));
    if (i < state_.look->ships.size()) run_in_turn(id, {work::TakingBack{state_.look->ships[i].id}});
    return;
  }
  if (id.starts_with("more-")) {
    const std::string key = id.substr(5);
    // `erase` returns how many it removed, so a zero means the list was closed and is now opened.
    if (!state_.expanded.erase(key)) state_.expanded.insert(key);
    return redraw();
  }
}

void Companion::typed(const ui::Event& event) {
  if (std::string* input = state_.inputs.by_id(event.id)) {
    *input = event.value;
    redraw();
  }
}

void Companion::handle(const ui::Event& event) {
  if (dialog_event(event)) return;
  if (set_up_event(event)) return;
  switch (event.type) {
    case ui::Event::Type::Click: press(event.id); break;
    case ui::Event::Type::Input: typed(event); break;
    case ui::Event::Type::Resize: set_width(std::atoi(event.value.c_str())); break;
    case ui::Event::Type::Scroll: break;
    case ui::Event::Type::Key: {
      // Enter acts as the button that belongs to the field; other keys go to `is_key`.
      if (event.value == "Enter") {
        if (event.id == "message") save("save");
        if (event.id == "name") press("start");
        if (event.id == "your-name" || event.id == "your-email") press("introduce");
        if (event.id == "address") press("connect-go");
        break;
      }
      is_key(event);
      break;
    }
  }
}

}  // namespace tarnel::app::window
