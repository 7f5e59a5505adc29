// The dialogs the main window opens over itself: the ship, release and
// mirror dialogs, the confirmations, and the leaving dialog that a close
// request opens while work is still going on.
#include "app/dialogs/frames.h"
#include "app/dialogs/look_over.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/server/addresses.h"
#include "app/window/companion.h"
#include "app/window/way_past.h"
#include "text/text.h"

namespace tarnel::app::window {

using messages::word;
using dialogs::Dialog;

namespace {

std::string trimmed(const std::string& text) { return std::string(text::trim(text)); }

// Has the shape the release facts ask for in their `web_address` field. The address's last field,
// its key, is left empty, so the web address is made without one.
std::optional<std::string> web_address(const dialogs::GameAddress& address, std::string_view channel) {
  return server::web_address(tolva_client::Address{address.server, address.team, address.game, std::nullopt}, channel);
}

}  // namespace

// The open dialogs become one more child of the root, after what it already holds; with none open
// the root goes back unchanged.
ui::Element Companion::with_dialogs(ui::Element root) const {
  if (auto layer = dialogs_.render()) root.child(std::move(*layer));
  return root;
}

// Gathers the facts anew from the state at each drawing. There is no panel unless the last look
// names an agent; with an agent but no look-over yet, only the agent, the tick and the height are
// filled in.
std::optional<ui::Element> Companion::draw_look_over() const {
  if (!state_.look || !state_.look->agent) return std::nullopt;
  dialogs::LookOverFacts facts;
  facts.agent = state_.look->agent;
  facts.looked = state_.looked;
  facts.window_height = height_;
  if (state_.look_over) {
    const LookOver& look_over = *state_.look_over;
    facts.compared = look_over.finished ? dialogs::Compared::Finished : dialogs::Compared::Running;
    // Points into the state instead of copying, so the facts must not be kept beyond this drawing.
    if (look_over.problem) facts.problem = &*look_over.problem;
    facts.stale = look_over.stale;
    if (!look_over.lines.empty() && look_over_lines_) {
      for (const auto& file : look_over_lines_->view().files()) {
        for (const auto& hunk : file.hunks) {
          for (const auto& line : hunk.lines) {
            // Each comparison adds 1 or 0: a hunk with one removed line, two added ones and any
            // number of other lines gives 1 removed and 2 added.
            facts.added += line.kind == ui::DiffLine::Kind::Added;
            facts.removed += line.kind == ui::DiffLine::Kind::Removed;
          }
        }
      }
      // `dialog_event` knows this box's scroll events by the same id, so the two must change
      // together.
      facts.lines = look_over_lines_->draw("look-over-diff", false);
    }
    // Files compared by line come first, then the whole ones. The whole ones are listed but add
    // nothing to the two counts, which come from the line comparison alone.
    for (const auto& [path, lines] : look_over.lines) facts.files.push_back(path);
    for (const auto& path : look_over.whole) facts.files.push_back(path);
  }
  return dialogs::draw_look_over(std::move(facts));
}

// Moves the channels, targets and mirror out of the outcome, so a caller must not read those from
// it afterwards. The outcome must hold a look, since its title is read without a test.
void Companion::took_releases(work::Outcome& outcome) {
  Releases& releases = state_.releases;
  releases.channels = std::move(outcome.channels);
  releases.targets = std::move(outcome.targets);
  // Cleared first, so that an outcome without an address does not leave the former one standing.
  releases.address.reset();
  if (outcome.address) {
    releases.address = dialogs::GameAddress{outcome.address->server, outcome.address->org, outcome.address->game};
  }
  releases.mirror = std::move(outcome.bridge.mirror);
  releases.gutter = outcome.bridge.gutter;
  releases.ship_message = outcome.look->title;
}

ui::Element Companion::draw_releases() const {
  dialogs::ReleaseFacts facts;
  facts.channels = state_.releases.channels;
  facts.address = state_.releases.address;
  facts.targets = state_.releases.targets;
  facts.running_from = [this](std::string_view id) { return is_running_from(id); };
  facts.web_address = &web_address;
  return dialogs::draw_releases(facts);
}

// Prepares the inputs, starts the look-over, then opens the dialog; nothing happens without a
// folder or while other work runs. The wish to release counts only when there are release targets.
void Companion::ask_to_ship(bool release_wanted) {
  if (!state_.folder || !free()) return;
  // Starts from the work's own title. `ship` compares the text with that title again and sends no
  // message if it was left as it was.
  state_.inputs.ship_message = state_.releases.ship_message.value_or("");
  state_.release_too = release_wanted && state_.releases.targets.has_value();
  const bool wide = state_.look && state_.look->agent;
  begin_look_over();
  // `wide` is fixed as the dialog opens, so its width does not jump when a later look changes;
  // everything else is read from the state each time the frame is built.
  ship_dialog_ = dialogs_.open([this, wide] {
    ui::DialogFrame frame;
    frame.title = dialogs::title_of(Dialog::Ship);
    frame.width = dialogs::width_of(Dialog::Ship, {.window_width = width_, .wide = wide});
    const bool agent = state_.look && state_.look->agent;
    const dialogs::Compared compared = !state_.look_over           ? dialogs::Compared::Absent
                                       : state_.look_over->finished ? dialogs::Compared::Finished
                                                                    : dialogs::Compared::Running;
    // `may_ship` gets the same inputs here as in `ship`. Keep the two alike, or the dialog would
    // offer what `ship` then refuses.
    frame.body = dialogs::ship_question(
        {.ship_message = state_.inputs.ship_message,
         .placeholder = word("ship.placeholder"),
         .channel = state_.inputs.channel,
         .release_too = state_.release_too,
         .release_setting = state_.releases.targets.has_value(),
         .look_over = draw_look_over(),
         .may_ship = dialogs::may_ship(state_.look.has_value(), agent, state_.looked, compared,
                                       state_.look_over && state_.look_over->stale)});
    return frame;
  });
  dialogs_asked_.push_back({.dialog = Opening::Dialog::Ship, .release_too = release_wanted});
  redraw();
}

// Tests the rule again instead of relying on the button, because Enter in the title field comes
// here too and the state may have moved on since the last frame. When refused, the dialog stays
// open.
void Companion::ship() {
  if (!free()) return;
  const bool agent = state_.look && state_.look->agent;
  const dialogs::Compared compared = !state_.look_over           ? dialogs::Compared::Absent
                                     : state_.look_over->finished ? dialogs::Compared::Finished
                                                                  : dialogs::Compared::Running;
  if (!dialogs::may_ship(state_.look.has_value(), agent, state_.looked, compared,
                         state_.look_over && state_.look_over->stale)) {
    return;
  }
  // The order matters: pending changes are saved first, so that the ship or release after it takes
  // them along. With the save message "fix door " and an untouched title, the queue is a save
  // named "fix door", then a ship with an empty message.
  std::vector<work::Action> actions;
  if (const std::string message = trimmed(state_.inputs.save_message); !message.empty()) {
    work::Saving saving;
    saving.message = message;
    actions.push_back(std::move(saving));
  }
  std::string message = trimmed(state_.inputs.ship_message);
  // The work's own name says nothing more than no message would.
  if (state_.look && state_.look->title && message == *state_.look->title) message.clear();
  // The targets are tested again, as they may have gone since the box was ticked; without them the
  // work is only shipped.
  if (state_.release_too && state_.releases.targets) {
    work::Releasing releasing;
    releasing.channel = channel_of(state_.inputs);
    releasing.message = message;
    releasing.looked = state_.looked;
    actions.push_back(std::move(releasing));
  } else {
    work::Shipping shipping;
    shipping.message = message;
    shipping.looked = state_.looked;
    actions.push_back(std::move(shipping));
  }
  dialogs_.close_top();
  run_in_turn("ship", std::move(actions));
}

void Companion::set_release_too(bool release_too) {
  state_.release_too = release_too;
  redraw();
}

// Titled work that is not shipped yet goes through the ship dialog with the release asked for;
// only without such work does the plain release dialog open.
void Companion::release() {
  if (!free() || !state_.releases.targets) return;
  if (state_.look && state_.look->title) return ask_to_ship(true);
  dialogs_.open([this] {
    ui::DialogFrame frame;
    frame.title = dialogs::title_of(Dialog::Release);
    frame.width = dialogs::width_of(Dialog::Release);
    frame.body = dialogs::release_question(state_.releases.targets, state_.inputs.channel);
    return frame;
  });
  dialogs_asked_.push_back({Opening::Dialog::Release});
  redraw();
}

void Companion::start_release() {
  if (state_.look && state_.look->title) return ship();
  if (!free() || !state_.releases.targets) return;
  dialogs_.close_top();
  // Only the channel is set: this path has no titled work, so there is no message to give and
  // nothing that was looked over.
  work::Releasing releasing;
  releasing.channel = channel_of(state_.inputs);
  run_in_turn("release", {std::move(releasing)});
}

// The field starts with the mirror the last outcome named, or empty, so text typed earlier and not
// sent is dropped.
void Companion::mirror() {
  if (!free() || !state_.hosted) return;
  state_.inputs.mirror = state_.releases.mirror.value_or("");
  dialogs_.open([this] {
    ui::DialogFrame frame;
    frame.title = dialogs::title_of(Dialog::Mirror);
    frame.width = dialogs::width_of(Dialog::Mirror);
    frame.body = dialogs::mirror_question(state_.inputs.mirror, state_.releases.mirror.has_value());
    return frame;
  });
  dialogs_asked_.push_back({Opening::Dialog::Mirror});
  redraw();
}

// An address of nothing but spaces counts as empty and leaves the dialog open. Turning the mirror
// off goes through `stop_mirroring`.
void Companion::mirror_to() {
  const std::string address = trimmed(state_.inputs.mirror);
  if (!free() || address.empty()) return;
  dialogs_.close_top();
  run_in_turn(std::nullopt, {work::Bridging{{"mirror", address}}});
}

void Companion::stop_mirroring() {
  if (!free()) return;
  dialogs_.close_top();
  run_in_turn(std::nullopt, {work::Bridging{{"mirror", "off"}}});
}

// An empty id becomes none, so that no button is taken for the asker. This undoes what `let_go`
// does when it passes "" for a missing id.
void Companion::queue_confirmed(const dialogs::Confirm& confirm) {
  run_in_turn(confirm.asked_by.empty() ? std::nullopt : std::optional(confirm.asked_by), {confirm.action});
}

void Companion::ask(dialogs::Confirm confirm) {
  if (!free()) return;
  const Alive alive = alive_;
  // Copied out beforehand, because `confirm` itself is moved into the OK callback in the same
  // call.
  std::string title = confirm.title, about = confirm.about, ok = confirm.ok;
  dialogs_.alert({.title = std::move(title),
                  .description = std::move(about),
                  .ok_label = std::move(ok),
                  .cancel_label = word("common.cancel"),
                  .on_ok = [this, alive, confirm = std::move(confirm)] {
                    // Tested before any member is used, since the callback holds a plain pointer
                    // to the window.
                    if (!alive.expired()) queue_confirmed(confirm);
                  }});
  redraw();
}

void Companion::back_out() { ask(dialogs::back_out_question()); }

// `ship` is a row of the last look, which may have changed since the button was drawn; a row it no
// longer has asks nothing.
void Companion::take_back(std::string asked_by, std::size_t ship) {
  if (!state_.look || ship >= state_.look->ships.size()) return;
  const auto& shipped = state_.look->ships[ship];
  ask(dialogs::take_back_question(std::move(asked_by), shipped.id, shipped.subject, shipped.author, shipped.time));
}

// Only some holds call for a question. For those the action waits for OK; otherwise it is queued
// at once, under the same asking id.
void Companion::let_go(std::optional<std::string> asked_by, const dialogs::Hold& hold) {
  if (auto question = dialogs::let_go_question(asked_by.value_or(""), hold)) return ask(std::move(*question));
  run_in_turn(std::move(asked_by), {work::LettingGo{{hold.target}}});
}

void Companion::put_back(std::size_t channel) {
  if (channel >= state_.releases.channels.size()) return;
  ask(dialogs::put_back_question(channel, state_.releases.channels[channel]));
}

// Whether the file has unsaved changes is taken from the last look, and without a look it counts
// as having none. When no question comes back, the action is queued straight away.
void Companion::bring_back(const std::string& path, const std::string& version) {
  const bool unsaved = state_.look && std::ranges::find(state_.look->unsaved, path) != state_.look->unsaved.end();
  if (auto question = dialogs::replace_question(path, version, unsaved)) return ask(std::move(*question));
  run_in_turn(std::nullopt, {work::BringingBack{path, version, false}});
}

void Companion::busy_with(std::string activity) { state_.busy.push_back(std::move(activity)); }

// The problem is set only after the switch was taken, so it belongs to the new folder; a refused
// switch drops it.
void Companion::open_joined(const std::filesystem::path& folder, std::optional<work::Problem> problem) {
  if (!switch_to(folder) || !problem) return;
  // Must come before the next line, which moves the problem away.
  state_.way_past = way_past_texts(work::FillingIn{}, *problem);
  state_.problem = std::move(problem);
  redraw();
}

void Companion::open_leaving(std::string activity) {
  const Alive alive = alive_;
  // The serial is kept so that `close_leaving` can close this very dialog, even if another has
  // opened above it.
  leaving_dialog_ = dialogs_.open(
      [this, activity = std::move(activity)] {
        // What is going on now, else what was going on when it opened.
        return dialogs::leave_question(unfinished().value_or(activity));
      },
      {.on_close = [this, alive] {
        // Keeps the flag and the serial in step with the dialog when it is closed in some other
        // way than `close_leaving`.
        if (alive.expired()) return;
        state_.leaving_shown = false;
        leaving_dialog_.reset();
      }});
}

void Companion::close_leaving() {
  state_.leaving_shown = false;
  if (leaving_dialog_) dialogs_.close(*leaving_dialog_);
  leaving_dialog_.reset();
}

// True means the event was taken, false leaves it to the caller. The open dialogs are asked first,
// then the views, and only then the ids below, so an event one of them takes never reaches the
// window's own buttons.
bool Companion::dialog_event(const ui::Event& event) {
  if (dialogs_.handle(event)) {
    redraw();
    return true;
  }
  if (view_event(event)) return true;
  if (event.type == ui::Event::Type::Scroll && event.id == "look-over-diff" && look_over_lines_) {
    const auto [top, height] = ui::scroll_place(event.value);
    look_over_lines_->scrolled(top, height);
    redraw();
    return true;
  }
  if (event.type == ui::Event::Type::Input) {
    // Finds the text a field writes to. Any other field gives null, and its event is left for
    // others to handle.
    std::string* input = event.id == "ship-title"        ? &state_.inputs.ship_message
                         : event.id == "release-channel" ? &state_.inputs.channel
                         : event.id == "mirror-address"  ? &state_.inputs.mirror
                                                         : nullptr;
    if (!input) return false;
    *input = event.value;
    redraw();
    return true;
  }
  if (event.type == ui::Event::Type::Key && event.value == "Enter") {
    // The comma runs the action and then gives true, so the key counts as taken even when the
    // action's own guard refuses it. The clicks below work the same way.
    if (event.id == "ship-title") return ship(), true;
    if (event.id == "release-channel") return start_release(), true;
    if (event.id == "mirror-address") return mirror_to(), true;
    return false;
  }
  if (event.type != ui::Event::Type::Click) return false;
  const std::string& id = event.id;
  if (id == "ship-not-now" || id == "release-not-now" || id == "mirror-not-now") {
    dialogs_.close_top();
    redraw();
    return true;
  }
  if (id == "ship-it") return ship(), true;
  if (id == "release-too") return set_release_too(!state_.release_too), true;
  if (id == "looked") return set_looked(!state_.looked), true;
  if (id == "release-it") return start_release(), true;
  if (id == "mirror-it") return mirror_to(), true;
  if (id == "mirror-off") return stop_mirroring(), true;
  if (id == "release") return release(), true;
  if (id == "back-out") return back_out(), true;
  if (id.starts_with("take-back-")) {
    // The row follows the 10 characters of "take-back-", so "take-back-2" gives 2. The whole id
    // goes along as the asker, which is how that one button can show that it is running.
    take_back(id, static_cast<std::size_t>(std::strtoull(id.c_str() + 10, nullptr, 10)));
    return true;
  }
  if (id == "quit-anyway") {
    if (hooks_.leave) hooks_.leave();
    return true;
  }
  if (id == "keep-open") {
    if (state_.leaving_shown) close_leaving();
    redraw();
    return true;
  }
  if (id.starts_with("put-back-")) {
    // "put-back-" has 9 characters, so "put-back-3" gives channel 3; `put_back` checks the range.
    put_back(static_cast<std::size_t>(std::strtoull(id.c_str() + 9, nullptr, 10)));
    return true;
  }
  if (id.starts_with("play-release-") || id.starts_with("open-release-")) {
    const bool play = id.starts_with("play-");
    // Both prefixes are 13 characters long, so one offset serves either: "play-release-1" and
    // "open-release-1" both give row 1.
    const auto i = static_cast<std::size_t>(std::strtoull(id.c_str() + 13, nullptr, 10));
    // A row that has gone since the frame was drawn does nothing, but the click is still taken.
    if (i >= state_.releases.channels.size()) return true;
    if (play) {
      if (const auto& game = state_.releases.address) {
        // The play dialog gets the address as text, with the key left empty, and the channel by
        // name rather than by row.
        const tolva_client::Address address{.server = game->server, .org = game->team, .game = game->game, .key = {}};
        open_dialog({.dialog = Opening::Dialog::PlayGame, .game = address.to_string(),
                     .channel = state_.releases.channels[i].name});
      }
      return true;
    }
    if (hooks_.open_address && state_.releases.address) {
      // Only the facts needed to work out the address are filled in. When none comes back, no
      // browser is opened.
      dialogs::ReleaseFacts facts;
      facts.channels = state_.releases.channels;
      facts.address = state_.releases.address;
      facts.web_address = &web_address;
      if (auto web = dialogs::web_address_of(facts, state_.releases.channels[i])) hooks_.open_address(*web);
    }
    return true;
  }
  return false;
}

}  // namespace tarnel::app::window
