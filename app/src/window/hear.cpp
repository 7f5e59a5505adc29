// What the window hears on the live line and what it tells: teammates'
// presence, this computer's own unsaved files, who is near them, and the
// desktop notifications that news and presence bring.
#include <algorithm>

#include "app/messages/messages.h"
#include "app/window/companion.h"
#include "app/window/inside.h"
#include "app/words/words.h"
#include "scene/kind.h"
#include "text/text.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;
using messages::word;

namespace {

// Lets two lists be compared without regard to order or repeats.
std::set<std::string> as_set(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

// A near entry with the file as this computer spells it.
struct Fresh {
  // A copy, not a reference: the entry travels to a background task while the UI thread may change
  // the team's list.
  live::Near near;
  // Left empty at first; reckon() fills it once it knows that something may be notified.
  std::string path;
};

}  // namespace

// The lock is held across both the test and the post, so close() cannot clear the executor between
// them. After close() a step is simply dropped.
void Companion::Ear::post(std::function<void()> step) {
  std::lock_guard hold(lock);
  if (executor) executor->post(std::move(step));
}

void Companion::Ear::close() {
  std::lock_guard hold(lock);
  executor = nullptr;
}

// The line's threads hear; the UI thread applies. A window gone, or a line
// replaced meanwhile, finds its events dropped.
void Companion::listen() {
  // The old line is let go and the generation raised before the early return below, so events of
  // the earlier line go stale even when no new line is opened.
  line_ = live::Line{};
  state_.team.line_up = false;
  const std::uint64_t line_generation = ++state_.team.line_generation;
  if (!state_.folder || !state_.hosted) return;
  const Alive alive = alive_;
  std::shared_ptr<Ear> ear = ear_;
  // The folder and the services are captured as copies, so the background work does not read
  // state_, which belongs to the UI thread. Without a client it ends in a step that does nothing.
  services_.executor.background([this, alive, line_generation, ear, folder = *state_.folder, tolva = services_.tolva,
                       open_line = services_.open_line]() -> ui::Apply {
    auto client = tolva(folder);
    if (!client) return [] {};
    // Runs on the line's side, so it touches nothing of the window and only posts through the
    // shared Ear, which its own pointer keeps alive.
    live::Hear hear = [this, alive, line_generation, ear](live::Heard heard) {
      ear->post([this, alive, line_generation, heard = std::move(heard)]() mutable {
        // `alive` is tested first: once it has expired, `this` may no longer be used, not even to
        // read the generation.
        if (alive.expired() || state_.team.line_generation != line_generation) return;
        this->heard(std::move(heard));
      });
    };
    // Held by shared_ptr so that the lambda returned below stays copyable while the line itself is
    // moved, not copied.
    auto line = std::make_shared<live::Line>(open_line(std::move(client), std::move(hear)));
    return [this, alive, line_generation, line] {
      if (alive.expired()) return;
      took_line(line_generation, std::move(*line));
    };
  });
}

void Companion::took_line(std::uint64_t line_generation, live::Line line) {
  // A newer line was asked for meanwhile: this one closes as it goes.
  if (state_.team.line_generation != line_generation) return;
  line_ = std::move(line);
}

// Runs on the UI thread and sorts what came in. A line that comes up leads to telling the own
// unsaved files, presence updates the team and then reckon(), and changed locks or refs ask for a
// new look.
void Companion::heard(live::Heard heard) {
  live::Team& team = state_.team.live;
  if (std::holds_alternative<live::Up>(heard)) {
    line_is_up(true);
    return tell_unsaved();
  }
  if (std::holds_alternative<live::Down>(heard)) {
    line_is_up(false);
    team.forget_heard_before(std::nullopt);
    return reckon();
  }
  auto& event = std::get<live::LiveEvent>(heard).value;
  if (auto* presence = std::get_if<tolva_client::Presence>(&event)) {
    if (team.heard(std::move(*presence), services_.clock.now())) reckon();
    return;
  }
  if (auto* left = std::get_if<tolva_client::PresenceLeft>(&event)) {
    team.left(left->work, services_.clock.now());
    return reckon();
  }
  if (std::holds_alternative<tolva_client::LocksChanged>(event) || std::holds_alternative<tolva_client::RefUpdated>(event)) {
    // The wish is noted first, so it stays on record when work is running or queued and the look
    // cannot start at once.
    state_.look_wanted = true;
    if (!state_.running && state_.queue.empty()) look_on_its_own();
  }
}

// One telling runs at a time. Calls made meanwhile just set `tell_again`, so three calls during a
// slow read lead to one further round, which starts after the result is applied.
void Companion::tell_unsaved() {
  if (!state_.folder || !state_.hosted) return;
  Team& team = state_.team;
  if (team.telling) {
    team.tell_again = true;
    return;
  }
  team.telling = true;
  const Alive alive = alive_;
  const std::uint64_t generation = state_.generation;
  services_.executor.background([this, alive, generation, folder = *state_.folder,
                       presence_here = services_.presence_here]() -> ui::Apply {
    auto found = std::make_shared<work::Or<std::optional<tolva_client::Presence>>>(presence_here(folder));
    return [this, alive, generation, found] {
      if (alive.expired() || state_.generation != generation) return;
      // Read before the flags are cleared, and acted on last: tell_unsaved() would turn back at
      // once if `telling` were still set.
      const bool again = state_.team.tell_again;
      state_.team.telling = false;
      state_.team.tell_again = false;
      // Telling is best effort: teammates hear at the next tell.
      if (*found) unsaved_is(std::move(**found));
      if (again) tell_unsaved();
    };
  });
}

// Tells teammates what this computer holds now. When the work changed from A to B, A is first told
// with empty lists, then B with its files; with no work now, only the clearing goes out.
void Companion::unsaved_is(std::optional<tolva_client::Presence> now) {
  Team& team = state_.team;
  std::optional<tolva_client::Presence> told = std::exchange(team.told, std::nullopt);
  // The work left behind shows nothing unsaved to teammates any more.
  if (told && (!now || now->work != told->work)) {
    told->unsaved_paths.clear();
    told->unsaved_nodes.clear();
    line_.tell(live::Tell{std::move(*told)});
  }
  if (now) line_.tell(live::Tell{*now});
  team.told = now;
  team.live.own = std::move(now);
  reckon();
  // Set after reckon(), so the first round marks its entries as notified without posting them.
  // seed() does the same with `seeded`.
  team.unsaved_known = true;
}

// Works out anew who is near, redraws, and turns entries not seen before into notifications.
// Entries are keyed in state_.notified, so one that stays near through many rounds is posted once
// at most.
void Companion::reckon() {
  live::Team& team = state_.team.live;
  team.reckon(state_.look ? state_.look->name : std::string());
  redraw();
  if (!state_.folder) return;
  std::vector<Fresh> fresh;
  std::string key;
  for (const auto& near : team.near) {
    if (!near.who) continue;
    // Marked told now, so that what is found at the first seeding, or before
    // this computer told its own files, is shown but never notified. Most
    // entries were told long ago: they are only looked up.
    live::key_into(near, key);
    if (state_.notified.contains(key)) continue;
    state_.notified.insert(key);
    fresh.push_back({near, {}});
  }
  if (fresh.empty() || !state_.team.seeded || !state_.team.unsaved_known) return;
  for (auto& entry : fresh) {
    const std::string file = live::file_of(entry.near.target);
    entry.path = file;
    if (!team.own) continue;
    // The target may differ in case from the local name: "Maps/Town.scn" heard against
    // "maps/town.scn" unsaved here takes the local spelling. With no match the heard name stays.
    auto spelled = std::ranges::find_if(team.own->unsaved_paths,
                                        [&](const std::string& path) { return text::equal_ignoring_ascii_case(path, file); });
    if (spelled != team.own->unsaved_paths.end()) entry.path = *spelled;
  }
  const Alive alive = alive_;
  const std::uint64_t generation = state_.generation;
  // Checking files may touch the disk, so it is done in the background; the finished notices come
  // back to the UI thread and are dropped if the folder's generation has moved on.
  services_.executor.background([this, alive, generation, folder = *state_.folder, fresh = std::move(fresh),
                       game = games::name(*state_.folder), is_whole = services_.is_whole]() mutable -> ui::Apply {
    std::vector<Notice> notices;
    for (const auto& [near, path] : fresh) {
      // Only a name that stays in the game is read; any other counts as text.
      const auto file = inside(folder, path);
      const bool whole = file && folder_inside(folder, *file) && is_whole(folder, path);
      // An entry with a warning is always worth a notice; one without is passed on only when its
      // file lies inside the folder and is_whole says so.
      if (!near.warn && !whole) continue;
      const std::string body = scene::kind_of(path) != 0 ? "news.live_part" : "news.live_whole";
      notices.push_back({game + "/live/" + near.work + "/" + near.target,
                         word("news.live_title", {{"game", game}, {"who", *near.who}, {"what", words::part(near.target)}}),
                         word(body, {{"who", *near.who}})});
    }
    auto out = std::make_shared<std::vector<Notice>>(std::move(notices));
    return [this, alive, generation, out] {
      if (alive.expired() || state_.generation != generation) return;
      post_news(*out);
    };
  });
}

// Rows carry the caller's spelling of the path, not the heard one. There is a row per near entry,
// so two teammates on one file give that file two rows.
std::vector<Shared> Companion::near_files(const std::vector<std::string>& paths) const {
  std::vector<Shared> rows;
  for (const auto& near : state_.team.live.near) {
    const std::string file = live::file_of(near.target);
    auto found = std::ranges::find_if(paths, [&](const std::string& path) { return text::equal_ignoring_ascii_case(path, file); });
    if (found != paths.end()) rows.push_back({*found, live::said(near), near.warn});
  }
  return rows;
}

ui::Element Companion::draw_near(const live::Near& near, std::size_t index) const {
  const std::string n = std::to_string(index);
  return ui::row("near-" + n, {ui::icon("near-icon-" + n, "user-round-pen"),
                               ui::text("near-said-" + n, live::said(near)).cls("shrink one-line")})
      .cls(near.warn ? "near xs warning" : "near xs accent");
}

std::optional<ui::Element> Companion::draw_near_list() const {
  const auto& near = state_.team.live.near;
  if (near.empty()) return std::nullopt;
  constexpr std::size_t kShown = 4;
  ui::Element list = ui::column("near-list").cls("column near-list");
  for (std::size_t i = 0; i < near.size() && i < kShown; ++i) list.child(draw_near(near[i], i));
  // With seven entries, four are drawn and the last line counts the other three.
  if (near.size() > kShown) {
    list.child(ui::text("near-more", word("common.and_more", {{"count", std::to_string(near.size() - kShown)}}))
                   .cls("muted xs"));
  }
  return list;
}

void Companion::post_news(const std::vector<Notice>& notices) const {
  // An unset `muted` hook means not muted. Both hooks are tested before use because calling an
  // empty std::function throws.
  if (notices.empty() || (hooks_.muted && hooks_.muted()) || !hooks_.notify) return;
  hooks_.notify(notices);
}

void Companion::tell_news(const work::Outcome& outcome) {
  if (!state_.folder) return;
  const std::string game = games::name(*state_.folder);
  const verbs::Status* named = state_.look ? &*state_.look : outcome.look ? &*outcome.look : nullptr;
  if (outcome.claimed && named) post_news(held_news(*outcome.claimed, named->name, game, state_.notified));
  if (!outcome.look) return;
  // The first status of a folder is what is already so: it only sets the baseline.
  if (state_.news_look) post_news(news(*state_.news_look, *outcome.look, game));
  // Moves on even when post_news() stayed silent, so news passed over while muted does not turn up
  // again later.
  state_.news_look = *outcome.look;
}

// Brings the live team in line with the presence list of a look, while keeping what was heard
// since that look began. Does nothing without a look or a host.
void Companion::seed() {
  if (!state_.look || !state_.hosted) return;
  const verbs::Status& status = *state_.look;
  Team& team = state_.team;
  live::Team& live = team.live;
  // Taken out, not just read, so a start time serves one seeding.
  const std::optional<ui::Instant> started = std::exchange(team.started, std::nullopt);
  std::vector<const tolva_client::Presence*> kept;
  for (const auto& presence : status.presence) {
    if (kept.size() >= live::kMost) break;
    if (status.branch && presence.work == *status.branch) continue;
    // A departure heard after this look began is newer than the look.
    auto gone = live.gone.find(presence.work);
    // For a look begun at 10, a departure at 12 keeps the teammate out although the look lists
    // them; one at 8 is older than the look, so the list counts.
    if (started && gone != live.gone.end() && gone->second >= *started) continue;
    kept.push_back(&presence);
  }
  // Old entries go before the kept ones are taken in. Departures are pruned last, since the loop
  // above still needed them.
  live.forget_heard_before(started);
  for (const auto* presence : kept) live.take(*presence, started.value_or(services_.clock.now()));
  std::erase_if(live.gone, [&](const auto& entry) { return !started || entry.second < *started; });
  const auto& own = live.own;
  // Tells again when the work or the set of unsaved files no longer matches what was last told, or
  // when nothing was told and there is a branch.
  const bool differs = own ? (!status.branch || *status.branch != own->work || as_set(status.unsaved) != as_set(own->unsaved_paths))
                           : status.branch.has_value();
  if (differs) tell_unsaved();
  reckon();
  team.seeded = true;
}

}  // namespace tarnel::app::window
