// The work panel: the work in progress with its files, what teammates do
// to the same files, what is unsaved, the save row and the ship strip; and
// the lists of files every section draws, with each file's menu.
#include <algorithm>

#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/window/companion.h"
#include "app/window/file_tile.h"
#include "app/window/overlap.h"
#include "app/words/words.h"
#include "scene/kind.h"
#include "text/text.h"

namespace tarnel::app::window {

using messages::word;

namespace {

// A list with at most this many files shows them all and has no toggle. With 7 files the first 4
// are drawn and the toggle counts the other 3.
constexpr std::size_t kShownFiles = 4;

ui::Element muted(std::string id, std::string words) {
  return ui::text(std::move(id), std::move(words)).cls("muted");
}

// Whose hold a file is under, as far as the list's status tells.
struct Hold {
  // Unknown means there was no status or no connection to judge by, so the file menu says nothing
  // about holds. Free is a real answer: the status was there and no lock names the file.
  enum class Kind { Unknown, Free, Mine, Theirs };
  Kind kind = Kind::Unknown;
  std::string target{};
  std::string holder{};
};

// A warning outranks a touch: a file with both gets the triangle and the warning class. The
// unsaved dot is independent of the two, and an empty tip sets no attribute.
ui::Element file_chip(const std::string& id, const std::string& path, bool warned, bool touched,
                      bool unsaved, const std::string& tip) {
  ui::Element chip = ui::button(id, "").cls(warned ? "chip file warned" : "chip file");
  chip.child(ui::icon(id + "-icon", warned    ? "triangle-alert"
                                    : touched ? "git-merge"
                                              : "file")
                 .cls(warned    ? "small warning"
                      : touched ? "small accent"
                                : "small faint"));
  chip.child(ui::end_kept(id + "-path", path));
  if (unsaved) chip.child(ui::box(id + "-unsaved").cls("dot warning small-dot"));
  if (!tip.empty()) chip.attr("tip", tip);
  return chip;
}

// The first lock whose target equals the path decides. A lock on a part of a scene has "#" and the
// part after the path, so it does not match here and the file as a whole still reads as Free.
Hold hold_of(const std::string& path, const verbs::Status* status, bool connected) {
  if (!status || !connected) return {};
  for (const auto& lock : status->locks) {
    if (lock.target != path) continue;
    // Mine goes by the work, not by the person: a lock taken under another branch is Theirs even
    // when the owner is the same. With no current branch, a matching lock is Theirs too.
    if (status->branch && lock.work == *status->branch)
      return {Hold::Kind::Mine, lock.target, lock.owner};
    return {Hold::Kind::Theirs, lock.target, lock.owner};
  }
  return {Hold::Kind::Free};
}

}  // namespace

// Gives one row for each overlap, so a file that two teammates changed appears twice. Callers must
// gather all rows of a path, as ordered and draw_files do.
std::vector<Shared> overlap_rows(const std::vector<verbs::TeamWork>& team) {
  std::vector<Shared> rows;
  for (const auto& work : team) {
    for (const auto& overlap : work.overlaps) {
      // Whether it can be combined only matters once the lines meet.
      const char* key = !overlap.clash          ? "overlap.their_gentle"
                        : !overlap.uncombinable ? "overlap.their_same_lines"
                                                : "overlap.their_stuck";
      rows.push_back(
          {overlap.path, word(key, {{"who", work.author}, {"work", work.title}}), overlap.clash});
    }
  }
  return rows;
}

// Brings the files that need attention to the front: warned first, then unsaved, then touched,
// then the rest. The sort is stable, so files of equal rank keep the caller's order. For a
// (plain), b (unsaved) and c (warned) the result is c, b, a.
std::vector<std::string> ordered(const FileList& list) {
  std::vector<std::string> paths = list.paths;
  auto key = [&](const std::string& path) {
    bool warned = false, touched = false;
    for (const auto& row : list.rows) {
      if (row.path != path) continue;
      touched = true;
      warned = warned || row.warn;
    }
    const bool unsaved = std::ranges::find(list.unsaved, path) != list.unsaved.end();
    // The flags are negated because false sorts before true: a warned file gets false in first
    // place and so precedes any file without a warning, whatever the other two say.
    return std::tuple{!warned, !unsaved, !touched};
  };
  std::ranges::stable_sort(paths, {}, key);
  return paths;
}

// Builds the entries and, in step, the listener for each one that can act, under the very id the
// entry carries; the two must stay the same. Which hold entries appear follows from hold_of.
ui::Element Companion::file_menu(const std::string& id, const std::string& path,
                                 const verbs::Status* status) const {
  const bool busy = !free();
  const Hold hold = hold_of(path, status, state_.connected);
  std::vector<ui::MenuEntry> entries{
      {.id = "reveal-" + id, .text = word("files.show_in_manager"), .icon = "folder-open"}};
  listeners_["reveal-" + id] = [me = listener_self(), path] { me->show_in_folder(path); };
  if (hold.kind != Hold::Kind::Unknown) {
    entries.push_back(ui::menu_separator("held-" + id));
    if (hold.kind == Hold::Kind::Free) {
      // Holding a part is offered just for a file with a scene kind while state_.hosted is set;
      // the entry for holding the whole file follows in either case.
      if (state_.hosted && scene::kind_of(path) != 0) {
        entries.push_back({.id = "hold-part-" + id,
                           .text = word("files.hold_part"),
                           .icon = "lock",
                           .disabled = busy});
        listeners_["hold-part-" + id] = [me = listener_self(), path] { me->hold_in_scene(path); };
      }
      entries.push_back(
          {.id = "hold-it-" + id, .text = word("files.hold"), .icon = "lock", .disabled = busy});
      listeners_["hold-it-" + id] = [me = listener_self(), path] {
        me->run_in_turn(std::nullopt, {work::Holding{{path}}});
      };
    } else if (hold.kind == Hold::Kind::Mine) {
      entries.push_back({.id = "let-go-it-" + id,
                         .text = word("files.let_go"),
                         .icon = "lock-open",
                         .disabled = busy});
      listeners_["let-go-it-" + id] = [me = listener_self(), target = hold.target] {
        me->let_go_own(target);
      };
    } else {
      entries.push_back({.id = "held-by-" + id,
                         .text = word("files.held_by", {{"holder", hold.holder}}),
                         .icon = "lock",
                         .disabled = true});
    }
  }
  return ui::menu("file-menu-" + id, entries);
}

// Draws a plain list: with no rows, unsaved files or status given, no file is marked, the given
// order stays, and the menus leave out the hold section.
ui::Element Companion::draw_files(const std::string& key,
                                  const std::vector<std::string>& files) const {
  return draw_files(FileList{.name = key, .paths = files});
}

// Splits the files into tiles and chips by has_tile, and registers a click listener and a context
// menu for each while drawing. The list's name goes into the ids and is the key to its expanded
// state, so two lists on screen at once need different names.
ui::Element Companion::draw_files(const FileList& list) const {
  // Ordering comes before the cut, so warned files get the first places even if the caller listed
  // them last.
  const std::vector<std::string> paths = ordered(list);
  const bool all = state_.expanded.contains(list.name);
  const std::size_t shown = all ? paths.size() : std::min(paths.size(), kShownFiles);
  ui::Element chips = ui::row("files-" + list.name).cls("row files");
  ui::Element tiles = ui::row("tiles-" + list.name).cls("row tiles");
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string& path = paths[i];
    const std::string id = "file-" + list.name + "-" + path;
    bool warned = false, touched = false;
    std::vector<std::string> tip;
    for (const auto& row : list.rows) {
      if (row.path != path) continue;
      touched = true;
      warned = warned || row.warn;
      tip.push_back(row.said);
    }
    const bool unsaved = std::ranges::find(list.unsaved, path) != list.unsaved.end();
    if (unsaved) tip.push_back(word("files.unsaved"));
    const bool tiled = has_tile(path);
    // A tile's tip starts with the path; a chip already shows its path, so its tip holds the
    // remarks alone and may be empty.
    std::string joined = tiled ? path : std::string();
    for (const auto& line : tip) joined += (joined.empty() ? "" : "\n") + line;
    ui::Element chip = tiled ? file_tile({.id = id,
                                          .path = path,
                                          .version = list.version,
                                          .warned = warned,
                                          .touched = touched,
                                          .unsaved = unsaved,
                                          .tip = joined},
                                         *previews_)
                             : file_chip(id, path, warned, touched, unsaved, joined);
    listeners_[id] = [me = listener_self(), path, version = list.version] {
      me->open_file(path, version);
    };
    (tiled ? tiles : chips)
        .child(ui::context_menu(id + "-area", std::move(chip), file_menu(id, path, list.status)));
  }
  if (paths.size() > kShownFiles) {
    const std::string words =
        all ? word("files.fewer")
            : word("common.and_more", {{"count", std::to_string(paths.size() - kShownFiles)}});
    // The toggle joins the chips even when every shown file is a tile, which makes the chips row
    // non-empty and keeps it drawn below.
    chips.child(ui::button("more-" + list.name, words).cls("chip toggle"));
  }
  if (tiles.children.empty()) return chips;
  // Tiles first, then the chips; a group with nothing in it is left out.
  chips.id = "chips-" + list.name;
  // The column takes over the id that the chips row had until now, which is why the row was
  // renamed first: either way the whole list is found under "files-" and its name.
  ui::Element groups =
      ui::column("files-" + list.name, {std::move(tiles)}).cls("column file-groups");
  if (!chips.children.empty()) groups.child(std::move(chips));
  return groups;
}

ui::Element Companion::draw_start() const {
  ui::Element start = work_button("start", word("common.start"), "primary").attr("icon", "play");
  // A name of spaces alone counts as empty, so the button stays off until something else is typed.
  start.disabled(text::trim(state_.inputs.work_name).empty());
  return ui::row(
             "start-row",
             {ui::input("name", state_.inputs.work_name, word("work.name_placeholder")).cls("grow"),
              std::move(start)})
      .cls("row start-row");
}

// Draws one of two cards, both with the id "work": the start row when the status has no title,
// otherwise the running work. state_.look must already hold a status.
ui::Element Companion::draw_work() const {
  const verbs::Status& look = *state_.look;
  if (!look.title) {
    return ui::column("work",
                      {ui::row("work-none-row",
                               {ui::box("work-none-dot").cls("dot hollow"),
                                ui::text("work-none", word("work.none")).cls("heading xs faint")})
                           .cls("row"),
                       draw_start()})
        .cls("card work-none");
  }
  // Who is near the files right now comes before what saved work says.
  std::vector<Shared> rows = near_files(look.changed);
  // The order matters for the tips, not for the marks: draw_files lists remarks in row order but
  // warns if any row of the file warns.
  std::ranges::move(overlap_rows(look.team), std::back_inserter(rows));
  const std::vector<std::string> same = clash_lines(look.team);

  ui::Element head =
      ui::row("work-head",
              {ui::box("work-dot").cls("dot accent"),
               ui::text("working-on", word("work.working_on")).cls("heading xs accent grow")})
          .cls("row");
  if (look.agent) {
    head.child(ui::row("made-with", {ui::icon("made-with-icon", "bot").cls("small"),
                                     ui::text("made-with-agent", *look.agent)})
                   .cls("row muted xs"));
  }
  ui::Element details = ui::column("work-details");
  details.child(muted("not-shipped", look.changed.empty() ? word("work.no_changes")
                                                          : words::counted("work.not_shipped",
                                                                           look.changed.size())));
  if (!look.changed.empty()) {
    // The status is lent by pointer for this call alone; the menus copy what their listeners need
    // from it.
    details.child(draw_files(FileList{.name = "mine",
                                      .paths = look.changed,
                                      .rows = rows,
                                      .unsaved = look.unsaved,
                                      .status = &look}));
  }
  if (auto near = draw_near_list()) details.child(std::move(*near));
  if (!same.empty()) {
    ui::Element box = ui::column("same-lines").cls("column same-lines");
    for (std::size_t i = 0; i < same.size(); ++i) {
      const std::string n = std::to_string(i);
      box.child(ui::row("same-line-" + n, {ui::icon("same-line-mark-" + n, "triangle-alert"),
                                           ui::text("same-line-text-" + n, same[i])})
                    .cls("row same-line"));
    }
    details.child(std::move(box));
  }
  if (look.unsaved_count > 0) {
    details.child(ui::row("unsaved", {ui::box("unsaved-dot").cls("dot warning"),
                                      ui::text("unsaved-text",
                                               words::counted("work.unsaved", look.unsaved_count))})
                      .cls("row warning"));
  }
  ui::Element save = ui::button("save", word("common.save")).cls("primary");
  if (is_running_from("save"))
    save.cls("primary busy").disabled().child(ui::spinner("save-spinner"));
  ui::Element save_row =
      ui::row("save-row",
              {ui::input("message", state_.inputs.save_message, word("work.message_placeholder"))
                   .cls("grow"),
               ui::key_tooltip("save-tip", word("common.save"),
                               keys::keystroke_for(keys::Action::Save), std::move(save))})
          .cls("row save-row");

  ui::Element ship = ui::button("ship", word("work.ship")).attr("icon", "rocket").cls("outline");
  if (is_running_from("ship"))
    ship.cls("outline busy").disabled().child(ui::spinner("ship-spinner"));
  ship.disabled(!state_.connected);
  ui::Element strip =
      ui::row(
          "ship-strip",
          {muted("ship-hint", word(state_.connected ? "work.ship_hint" : "work.ship_unconnected"))
               .cls("muted xs grow"),
           ui::key_tooltip("ship-tip", word("work.ship"),
                           keys::keystroke_for(keys::Action::ShipWork), std::move(ship))})
          .cls("row ship-strip");

  return ui::column(
             "work",
             {ui::column("work-inner",
                         {ui::column("work-header",
                                     {std::move(head),
                                      ui::text("work-title", *look.title).cls("work-title")}),
                          std::move(details), std::move(save_row)})
                  .cls("column work-inner"),
              std::move(strip)})
      .cls("card work");
}

}  // namespace tarnel::app::window
