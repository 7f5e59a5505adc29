// The window's body: which sections show, in which column, and the
// sections themselves. Built anew on every frame from the state alone.
#include <algorithm>

#include "app/messages/messages.h"
#include "app/preview/kind.h"
#include "app/preview/previews.h"
#include "app/ui/kit.h"
#include "app/window/companion.h"
#include "app/window/file_tile.h"
#include "app/window/notice.h"
#include "app/window/overlap.h"
#include "app/words/words.h"
#include "app/work/queries.h"
#include "text/text.h"

namespace tarnel::app::window {

using messages::word;
using messages::word_count;
namespace fs = std::filesystem;

namespace {

// Every card on the page is made here, so the spacing and frame that hang on the `card` class are
// set in one place. The id goes on the column itself, which lets callers build the ids of the
// inner elements from the same stem.
ui::Element card(std::string id, std::vector<ui::Element> children) {
  return ui::column(std::move(id), std::move(children)).cls("card");
}

// A notice on the tint of its tone ("danger", "warning", "accent"), its
// icon in the tone's own colour beside what it says.
ui::Element notice(const std::string& id, const char* icon, const char* tone,
                   std::vector<ui::Element> body) {
  // The icon's and the body's ids are derived from the notice's own, so "problem" gives
  // "problem-icon" and "problem-body". A caller must keep those two names free for its own
  // elements.
  return ui::box(id, {ui::icon(id + "-icon", icon).cls("notice-icon"),
                      ui::column(id + "-body", std::move(body)).cls("notice-body")})
      .cls(std::string("notice-frame tone-") + tone);
}

// Callers that need more than the plain style, such as one that grows or is cut with an ellipsis,
// call `cls` again and name `heading` along with the addition.
ui::Element heading(std::string id, std::string words) {
  return ui::text(std::move(id), std::move(words)).cls("heading");
}

ui::Element muted(std::string id, std::string words) {
  return ui::text(std::move(id), std::move(words)).cls("muted");
}

// Text of nothing but spaces counts as blank too. `press` trims the same fields before handing
// them on, so a button that is enabled by this test has something left to send after the trimming.
bool blank(const std::string& text) {
  return text::trim(text).empty();
}

// The side of a clashing file's pictures, in pixels: a little larger than
// a tile's, the two sides being all the card shows of the file.
constexpr int kClashSide = 72;

}  // namespace

// A button that starts work. Its id does double duty: `press` passes the clicked id to
// `run_in_turn`, and `is_running_from` asks here whether work begun under that id is under way. A
// button whose id differs from the one handed over would not show as busy.
ui::Element Companion::work_button(const std::string& id, const std::string& label,
                                   const char* style) const {
  ui::Element button = ui::button(id, label).cls(style);
  // The style is named again together with `busy`, so the button keeps its look while it is
  // disabled against a second press.
  if (is_running_from(id)) button.cls(std::string(style) + " busy").disabled();
  return button;
}

// Draws a part of the page, or takes it from an earlier frame when the slot's key is unchanged.
// Whatever `draw` shows that can change has to be in the key, or the old element stays on the
// page. The listeners registered during the drawing are stored beside the element, because they
// belong to it.
ui::Element Companion::reused(const std::string& slot, const ui::Key& key,
                              const std::function<ui::Element()>& draw) const {
  const auto& part = rows_.part(slot, key, [&] {
    ui::Element drawn;
    // Listeners set while `draw` runs are gathered apart from the frame's others, so that they can
    // be stored with this part alone.
    auto listeners = listeners_.apart([&] { drawn = draw(); });
    return decltype(rows_)::Part{std::move(drawn), std::move(listeners)};
  });
  // This runs on reuse as well as after drawing. When the part is reused `draw` isn't called and
  // registers nothing, so without this line its elements would be on the page with no listeners
  // behind them.
  listeners_.keep(part.extra);
  return part.element;
}

// The page for a window with no folder; `draw_body` returns it before looking at any other state.
// The set-up panel is added after the column is built because it is optional, and it goes last.
ui::Element Companion::draw_welcome() const {
  ui::Element welcome =
      ui::column(
          "welcome",
          {ui::box("welcome-logo", {ui::icon("welcome-logo-mark", "tarnel")})
               .cls("logo-mark logo-64"),
           ui::column("welcome-words",
                      {ui::text("welcome-title", word("welcome.title")).cls("title"),
                       muted("welcome-about", word("welcome.about"))})
               .cls("column centred"),
           ui::row("welcome-actions",
                   {ui::button("join", word("common.join")).attr("icon", "link").cls("primary"),
                    ui::key_tooltip("choose-tip", word("welcome.open_folder"),
                                    keys::keystroke_for(keys::Action::OpenFolder),
                                    ui::button("choose", word("welcome.open_folder"))
                                        .attr("icon", "folder-open")
                                        .cls("outline")),
                    ui::key_tooltip("new-game-tip", word("common.new_game"),
                                    keys::keystroke_for(keys::Action::NewGame),
                                    ui::button("new-game", word("common.new_game"))
                                        .attr("icon", "plus")
                                        .cls("outline"))})
               .cls("row centred"),
           ui::button("account", word("header.account"))
               .attr("icon", "user-round")
               .cls("ghost small")})
          .cls("column centred welcome");
  // Below the ways in, never above them: they are what the screen is for.
  if (auto panel = draw_set_up())
    welcome.child(ui::box("set-up-place", {std::move(*panel)}).cls("set-up-place"));
  return welcome;
}

// Needs `state_.problem` to be set, which `draw_body` checks first. The body is built from the top
// down: message, details, hints, a way past, and last the other folders to try. Each part after
// the message is left out when there is nothing for it.
ui::Element Companion::draw_problem() const {
  const work::Problem& problem = *state_.problem;
  ui::Element head =
      ui::row("problem-head", {heading("problem-message", problem.message).cls("heading grow")});
  // The button to put the problem away is there only while the window is idle. Pressing it clears
  // the problem together with what was said and the way past, all through `put_away_result`.
  if (idle())
    head.child(ui::button("put-away-problem", "×")
                   .attr("tip", word("common.put_away"))
                   .attr("label", word("problem.put_away_spoken"))
                   .cls("ghost xs"));
  std::vector<ui::Element> body;
  body.push_back(std::move(head));
  if (!problem.details.empty())
    body.push_back(ui::text("problem-details", problem.details).cls("details"));
  // The hints are numbered from 0 in the order given, so two hints become "problem-hint-0" and
  // "problem-hint-1" and equal texts still have different ids.
  for (std::size_t i = 0; i < problem.hints.size(); ++i) {
    body.push_back(muted("problem-hint-" + std::to_string(i), problem.hints[i]));
  }
  // The label comes from the same `way_past` whose action `press` runs for this id, so the words
  // on the button and the work behind it stay together.
  if (state_.way_past) {
    body.push_back(
        ui::row("way-past-row", {work_button("way-past", state_.way_past->label, "outline")}));
  }
  // Other folders are offered when this one gave no look and no work is running or queued that
  // could still bring one. With a look present the rest of the page is drawn below the problem,
  // and these ways out aren't needed.
  if (idle() && !state_.look && state_.queue.empty()) {
    ui::Element row = ui::row("not-a-game");
    // Making a game of the folder is an extra, first choice for one kind of problem, and then only
    // if the folder is loose. The other three buttons come after it in either case.
    if (problem.kind == 10 && state_.folder && work::is_loose(*state_.folder)) {
      row.child(ui::button("make-it-a-game", word("problem.make_it_a_game"))
                    .attr("icon", "folder-plus")
                    .cls("primary"));
    }
    row.child(ui::button("another", word("problem.another_folder"))
                  .attr("icon", "folder-open")
                  .cls("outline"));
    row.child(ui::button("join-one", word("common.join")).attr("icon", "link").cls("outline"));
    row.child(ui::button("make-one", word("common.new_game")).attr("icon", "plus").cls("outline"));
    body.push_back(std::move(row));
  }
  return notice("problem", "circle-x", "danger", std::move(body));
}

// Reads `state_.other_version` without a test, so it may be called only when that is set;
// `draw_body` sees to it.
ui::Element Companion::draw_other_version() const {
  return notice("other-version", "info", "warning",
                {ui::text("other-version-text",
                          word("other_version", {{"theirs", *state_.other_version},
                                                 {"ours", std::string(work::own_version())}}))
                     .cls("xs")});
}

// Grey bars in the rough shape of the page to come, shown while the first look runs. One card
// stands at the top and two lists below it, with nothing read from the state.
ui::Element Companion::draw_waiting() const {
  auto bar = [](std::string id, const char* size) { return ui::skeleton(std::move(id)).cls(size); };
  ui::Element top =
      card("waiting-card", {ui::column("waiting-bars", {bar("waiting-bar-0", "bar-84x10"),
                                                        bar("waiting-bar-1", "bar-220x24"),
                                                        bar("waiting-bar-2", "bar-160x12")}),
                            bar("waiting-bar-3", "bar-wide")});
  ui::Element waiting = ui::column("waiting", {std::move(top)}).cls("stack");
  for (int list = 0; list < 2; ++list) {
    const std::string prefix = "waiting-list-" + std::to_string(list);
    ui::Element rows = card(prefix + "-rows", {});
    // The first list gets two rows and the second three, since the count is `list + 2` for lists 0
    // and 1.
    for (int row = 0; row < list + 2; ++row) {
      const std::string id = prefix + "-row-" + std::to_string(row);
      rows.child(ui::row(id, {bar(id + "-square", "bar-28"),
                              ui::column(id + "-lines", {bar(id + "-line-0", "bar-150x12"),
                                                         bar(id + "-line-1", "bar-96x10")})})
                     .cls("row list-row"));
    }
    waiting.child(ui::column(prefix, {bar(prefix + "-title", "bar-110x14"), std::move(rows)}));
  }
  return waiting;
}

// The close button shares its handling with the problem's: "put-away" and "put-away-problem" both
// reach `put_away_result`, which clears the lines shown here.
ui::Element Companion::draw_said() const {
  return card("said",
              {ui::row("said-head", {heading("said-title", word("said.title")).cls("heading grow"),
                                     ui::button("put-away", "×")
                                         .attr("tip", word("common.put_away"))
                                         .attr("label", word("said.put_away_spoken"))
                                         .cls("ghost xs")}),
               notice_card("said-lines", state_.said)});
}

// Asks for a name and an email. Each typed letter goes through `typed` into `state_.inputs` and
// causes a redraw, so the button's state follows the fields as they fill.
ui::Element Companion::draw_stranger() const {
  const bool missing = blank(state_.inputs.name) || blank(state_.inputs.email);
  return card("stranger",
              {heading("stranger-title", word("common.who_are_you")),
               muted("stranger-about", word("common.signed")),
               ui::input("your-name", state_.inputs.name, word("common.your_name")),
               ui::input("your-email", state_.inputs.email, word("common.your_email")),
               work_button("introduce", word("stranger.yes"), "primary").disabled(missing)});
}

// One entry for each clashing file, between the buttons for all of them and those that end the
// clash. The entries' numbers are positions in `look->clashes`, and `press` uses the same numbers
// to find the path again, so both sides must count the vector in the same order.
ui::Element Companion::draw_clash() const {
  const auto& clashes = state_.look->clashes;
  std::vector<ui::Element> body{
      ui::column("clash-heading", {heading("clash-title", word("clash.title")),
                                   muted("clash-about", word("clash.about"))})
          .cls("column clash-heading")};
  // With a single file these two buttons would do the same as the file's own, so they appear from
  // two files on.
  if (clashes.size() >= 2) {
    body.push_back(
        ui::row("keep-all",
                {work_button("keep-all-mine", word("clash.keep_all_mine"), "outline small"),
                 work_button("keep-all-theirs", word("clash.keep_all_theirs"), "outline small")}));
  }
  for (std::size_t i = 0; i < clashes.size(); ++i) {
    const std::string n = std::to_string(i);
    const auto& clash = clashes[i];
    const std::string kind = clash_text(clash);
    const bool pictured = has_tile(clash.path);
    // The key holds what the entry below is drawn from. The number of lines is in it as well as
    // the first three, because the "and more" line depends on the total: going from five lines to
    // six changes nothing in the first three but turns "2 more" into "3 more".
    ui::Key key;
    key.add(clash.path).add(kind).add(static_cast<std::int64_t>(clash.lines.size()));
    for (std::size_t p = 0; p < clash.lines.size() && p < 3; ++p) key.add(clash.lines[p]);
    // Both buttons' running state is part of the key. Without it a reused entry would keep its
    // buttons enabled while the work they started was still going on.
    key.add(is_running_from("keep-mine-" + n)).add(is_running_from("keep-theirs-" + n));
    // A picture made since shows at once.
    if (pictured) key.add(static_cast<std::int64_t>(previews_turn_));
    body.push_back(reused("clash-entry-" + n, key, [&] {
      // The button's own label is empty because the path and the kind of clash are added as
      // children, each with a style of its own.
      ui::Element head = ui::button("clash-file-" + n, "").cls("clash-file");
      head.child(heading("clash-path-" + n, clash.path).cls("heading ellipsis"));
      head.child(muted("clash-kind-" + n, kind).cls("muted xs"));
      ui::Element card =
          ui::column("clash-entry-" + n,
                     {ui::context_menu("clash-file-" + n + "-area", std::move(head),
                                       file_menu("clash-file-" + n, clash.path, nullptr))})
              .cls("card clash-card");
      // Only files with a tile get the two pictures. The sides ":2" and ":3" are paired with the
      // labels "mine" and "theirs", so a change of order has to move the side and its label
      // together.
      if (pictured) {
        card.child(
            ui::row("clash-sides-" + n,
                    {clash_side("clash-mine-" + n, ":2", clash.path, word("common.mine")),
                     clash_side("clash-theirs-" + n, ":3", clash.path, word("common.theirs"))})
                .cls("row clash-sides"));
      }
      if (!clash.lines.empty()) {
        ui::Element parts = ui::column("clash-parts-" + n).cls("column clash-parts");
        // At most three lines are shown. With five, parts 0 to 2 are drawn and the line after them
        // counts the remaining two; with exactly three there is no such line.
        for (std::size_t p = 0; p < clash.lines.size() && p < 3; ++p) {
          parts.child(muted("clash-part-" + n + "-" + std::to_string(p), clash.lines[p])
                          .cls("muted xs ellipsis"));
        }
        if (clash.lines.size() > 3) {
          parts.child(
              muted("clash-parts-more-" + n,
                    word("common.and_more", {{"count", std::to_string(clash.lines.size() - 3)}}))
                  .cls("muted xs"));
        }
        card.child(std::move(parts));
      }
      card.child(
          ui::row("clash-buttons-" + n,
                  {work_button("keep-mine-" + n, word("clash.keep_mine"), "outline small"),
                   work_button("keep-theirs-" + n, word("clash.keep_theirs"), "outline small"),
                   ui::button("compare-" + n, word("clash.compare"))
                       .attr("icon", "columns-2")
                       .cls("ghost small")}));
      return card;
    }));
  }
  // These two stand outside the reused entries and are drawn anew each frame, as they concern the
  // whole clash and not one file. "save-clash" takes the same path in `press` as "save", with its
  // own id so that this button is the one shown as busy.
  body.push_back(ui::row("clash-end", {work_button("save-clash", word("clash.fixed"), "primary"),
                                       work_button("back-out", word("clash.back_out"), "ghost")}));
  return notice("clash", "triangle-alert", "warning", std::move(body))
      .cls("notice-frame tone-warning clash");
}

// One side of a clashing file as a picture, in the previews' small size.
ui::Element Companion::clash_side(const std::string& id, const std::string& side,
                                  const std::string& path, const std::string& label) const {
  // There may be no picture yet, and then the box gets a null pointer. When one is ready the
  // previews' observer raises `previews_turn_` and asks for a redraw; the turn is in the entry's
  // key, so this is drawn again with the picture.
  const auto made = previews_->of(views::files::source_at(side, path), views::files::Size::Small,
                                  preview::kRowLimit);
  return ui::button(id, "")
      .cls("clash-side")
      .child(tinted_box(id, path, made ? &*made : nullptr, kClashSide))
      .child(muted(id + "-label", label).cls("muted xs"));
}

// The title counts all the ships that are waiting, but just the first three are listed. With five
// behind, the title says five and the rows are "behind-ship-0" to "behind-ship-2".
ui::Element Companion::draw_behind() const {
  const auto& behind = state_.look->behind;
  ui::Element ships = ui::column("behind-ships");
  for (std::size_t i = 0; i < behind.size() && i < 3; ++i) {
    ships.child(
        muted("behind-ship-" + std::to_string(i),
              word("behind.ship", {{"author", behind[i].author}, {"title", behind[i].subject}})));
  }
  return notice(
      "behind", "cloud-download", "accent",
      {heading("behind-title", word_count("behind.title", static_cast<long long>(behind.size()))),
       std::move(ships), muted("behind-about", word("behind.stay")),
       ui::row("behind-row",
               {ui::key_tooltip("catch-up-tip", word("behind.get_latest"),
                                keys::keystroke_for(keys::Action::GetLatest),
                                work_button("catch-up", word("behind.get_latest"), "primary"))})});
}

ui::Element Companion::draw_begin() const {
  return card("begin", {ui::button("begin-else", word("work.begin_else")).cls("outline")});
}

// Each teammate's work is a reused row, followed by the lines that are drawn anew each frame:
// where it overlaps with the work here, and after all the rows what people have open right now.
ui::Element Companion::draw_team() const {
  const auto& team = state_.look->team;
  ui::Element list = card("team", {heading("team-title", word("team.title"))});
  if (team.empty())
    list.child(muted("team-empty", word(state_.look->online ? "team.empty" : "team.offline")));
  for (std::size_t i = 0; i < team.size(); ++i) {
    const std::string n = std::to_string(i);
    // The time goes into the key as words, not as a number. The row is therefore kept as long as
    // the words stay the same, and drawn again once they change, with no timer of its own.
    const std::string when = words::ago(team[i].time);
    // The file list also shows whether it is opened and whether the window
    // is busy (its menus' entries).
    ui::Key key;
    // The commit is in the key although it isn't shown as text: the file list reads its files at
    // that version, so the same paths at a newer commit need a new drawing.
    key.add(team[i].author).add(team[i].title).add(when).add(team[i].commit);
    for (const auto& file : team[i].files) key.add(file);
    // "team-" and the row's number is both the file list's name and its entry in
    // `state_.expanded`. The two must match, or opening the list would leave the row as it was.
    key.add(state_.expanded.contains("team-" + n))
        .add(free())
        .add(state_.connected)
        .add(state_.hosted)
        .add(static_cast<std::int64_t>(previews_turn_));
    list.child(reused("team-row-" + n, key, [&] {
      return ui::column(
                 "team-row-" + n,
                 {ui::row("team-head-" + n, {ui::avatar("team-avatar-" + n, team[i].author),
                                             heading("team-work-" + n, team[i].title)}),
                  muted("team-about-" + n,
                        word("team.about", {{"author", team[i].author}, {"when", when}})),
                  // Their files as their work has them, not as this folder does.
                  draw_files(FileList{
                      .name = "team-" + n, .version = team[i].commit, .paths = team[i].files})})
          .cls("list-row");
    }));
    // Kept out of the reused row because the overlap isn't in that row's key. The first half of
    // each pair picks the warning style and the second is the text.
    const auto lines = overlap_lines(team[i], false);
    for (std::size_t l = 0; l < lines.size(); ++l) {
      list.child(muted("team-overlap-" + n + "-" + std::to_string(l), lines[l].second)
                     .cls(lines[l].first ? "xs warning" : "xs"));
    }
  }
  // The number is raised after the test for open files, so the ids have no gaps. If the second of
  // three people has nothing open, the first and third become "team-live-0" and "team-live-1".
  for (std::size_t i = 0; const auto* presence : state_.team.live.editing()) {
    const auto open = live::open_in(*presence);
    if (open.empty()) continue;
    const std::string n = std::to_string(i++);
    list.child(muted("team-live-" + n, presence->author + " · " +
                                           word("live.open", {{"what", words::file_list(open, 4)}}))
                   .cls("xs"));
  }
  return list;
}

// Lists what is held and by whom. Two of its buttons have listeners set here, not a branch in
// `press`: "hold", and one "let-go-" button for each row.
ui::Element Companion::draw_held() const {
  const verbs::Status& look = *state_.look;
  const auto& locks = look.locks;
  ui::Element head =
      ui::row("held-head", {heading("held-title", word("held.title"))}).cls("row tight");
  if (!locks.empty())
    head.child(ui::text("held-count", std::to_string(locks.size())).cls("pill xs muted"));
  ui::Element actions = ui::row("held-actions").cls("row list-actions");
  // Holding a scene is offered for hosted games alone. It needs a title and an idle window,
  // whereas the general button below is disabled only by a missing title or by its own running
  // work.
  if (state_.hosted) {
    actions.child(ui::button("hold-scene", word("held.hold_scene"))
                      .attr("icon", "lock")
                      .cls("outline small")
                      .disabled(!look.title || !idle()));
  }
  // Holding needs a piece of work to hold the files for.
  actions.child(work_button("hold", word("held.hold"), "outline small")
                    .attr("icon", "plus")
                    .disabled(!look.title));
  // The entry's name has to equal the button's id, since that is how the click finds it. It is set
  // during drawing, so it comes and goes with the card.
  listeners_["hold"] = [me = listener_self()] { me->pick_files_to_hold(); };
  ui::Element list =
      card("held", {ui::row("held-top", {std::move(head), std::move(actions)}).cls("list-head")})
          .cls("card held");
  if (locks.empty()) list.child(muted("held-empty", word("held.empty")));
  for (std::size_t i = 0; i < locks.size(); ++i) {
    const std::string n = std::to_string(i);
    const auto& lock = locks[i];
    // A lock counts as one's own when it was taken for the branch that is open now, not when the
    // owner is the same person. A lock the same person took for other work is shown with its
    // holder and title, and with no branch at all none is one's own.
    const bool own = look.branch && lock.work == *look.branch;
    // The readable form is for the row and the dialog; the comparison above needs the raw name.
    const std::string work = text::humanize(lock.work);
    const std::string whose = own ? word("held.this_work")
                                  : word("held.theirs", {{"holder", lock.owner}, {"title", work}});
    const std::string let_go = "let-go-" + n;
    list.child(
        ui::row("held-row-" + n,
                {ui::box("held-icon-" + n, {ui::icon("held-lock-" + n, "lock")})
                     .cls(own ? "tinted-icon accent" : "tinted-icon"),
                 ui::column(
                     "held-words-" + n,
                     {ui::text("held-target-" + n,
                               words::is_part(lock.target) ? words::part(lock.target) : lock.target)
                          .cls("heading ellipsis"),
                      muted("held-since-" + n,
                            word("held.since",
                                 {{"whose", whose}, {"when", words::ago(lock.acquired_unix_secs)}}))
                          .cls("muted xs")})
                     .cls("column grow"),
                 work_button(let_go, word("held.let_go"), "outline xs")})
            .cls("row list-row"));
    // The listener carries copies of the target, holder and work. It may run after a newer look
    // has replaced the locks, when a reference into them would dangle or a row number would point
    // at another lock.
    listeners_[let_go] = [me = listener_self(), let_go,
                          hold = dialogs::Hold{.target = lock.target,
                                               .holder = lock.owner,
                                               .holder_work = work,
                                               .own = own}] { me->let_go(let_go, hold); };
  }
  return list;
}

// Shown beside the card for connecting a repository while the game isn't connected; they take the
// place that the team and the held files have afterwards.
ui::Element Companion::draw_move() const {
  return card("move", {heading("move-title", word("move_game.card_title")),
                       muted("move-about", word("move_game.card_about")),
                       ui::button("move-to-ossel", word("move_game.card_go")).cls("outline")});
}

// The address is kept in `state_.inputs.repository`, and the button stays disabled while that is
// blank. The sample address is only the field's placeholder.
ui::Element Companion::draw_connect() const {
  return card("connect",
              {heading("connect-title", word("connect.title")),
               muted("connect-about", word("connect.about")),
               ui::input("address", state_.inputs.repository, "https://github.com/you/game.git"),
               work_button("connect-go", word("connect.go"), "primary")
                   .disabled(blank(state_.inputs.repository))});
}

// Needs `state_.cache`, as `draw_body` makes sure. Lines are added at the end of the run's list,
// so each keeps its number and id. A single button serves both states under one id: it reads
// "stop" during the run and "put away" after it, and either way `toggle_cache` drops the run.
ui::Element Companion::draw_cache() const {
  ui::Element lines = ui::column("engine-cache-lines");
  for (std::size_t i = 0; i < state_.cache->lines.size(); ++i) {
    lines.child(muted("engine-cache-line-" + std::to_string(i), state_.cache->lines[i]));
  }
  if (state_.cache->problem)
    lines.child(ui::text("engine-cache-problem", state_.cache->problem->message));
  return card("engine-cache",
              {heading("engine-cache-title", word("engine_cache.heading")), std::move(lines),
               ui::button("stop-engine-cache",
                          word(state_.cache->ended ? "common.put_away" : "engine_cache.stop"))});
}

namespace {

// A ship's mark: shipped, or taken back; with the agent's badge over its
// corner when an agent made it.
ui::Element ship_picture(const std::string& n, const verbs::Ship& ship) {
  // An undo gets its own icon and loses the `good` tint, so it isn't taken for an ordinary ship at
  // a glance.
  ui::Element mark = ui::box("shipped-mark-" + n,
                             {ui::icon("shipped-icon-" + n, ship.is_undo ? "undo-2" : "check")})
                         .cls(ship.is_undo ? "tinted-icon" : "tinted-icon good");
  ui::Element picture = ui::box("shipped-picture-" + n, {std::move(mark)}).cls("ship-picture");
  // The badge is a child of the picture and not of the mark, so it can lie over the mark's corner
  // without taking on its tint.
  if (ship.agent) {
    ui::Element badge = ui::box("shipped-with-" + n, {ui::icon("shipped-with-icon-" + n, "bot")})
                            .cls("made-with-badge");
    picture.child(made_with(std::move(badge), ship.agent));
  }
  return picture;
}

}  // namespace

// One row for each ship in the look, reused from frame to frame by its key. The row's number names
// the button for taking it back, which `press` turns into an index into the same `ships`.
ui::Element Companion::draw_shipped() const {
  const auto& ships = state_.look->ships;
  ui::Element list = card("shipped", {heading("shipped-title", word("shipped.title"))});
  if (ships.empty()) list.child(muted("shipped-empty", word("shipped.empty")));
  for (std::size_t i = 0; i < ships.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::string when = words::ago(ships[i].time);
    // Of what a ship changed, only what has a picture to show.
    std::vector<std::string> previewed;
    // Files without a known kind of preview are left out, and with them the whole list if none
    // remain. A ship that changed one picture and nine scripts, say, lists just the picture.
    std::ranges::copy_if(ships[i].files, std::back_inserter(previewed),
                         [](const std::string& path) { return preview::kind(path).has_value(); });
    // The list is named after the ship's id and not after its row. A new ship moves every row down
    // by one, and a list opened by number would then pass to its neighbour. At most seven
    // characters are used, and a shorter id is taken whole.
    const std::string files_name = "ship-" + ships[i].short_id.substr(0, 7);
    // The first version has nothing to go back to.
    const bool can_go_back = !ships[i].parents.empty();
    // As for the team's rows, the key covers the words, the running button and the state of the
    // file list. `subject` is in it for the button's spoken label too.
    ui::Key key;
    key.add(ships[i].subject)
        .add(ships[i].author)
        .add(when)
        .add(can_go_back)
        .add(is_running_from("take-back-" + n));
    // A missing agent is put in as empty text, so the key has the same number of fields with or
    // without one.
    key.add(ships[i].agent.value_or("")).add(ships[i].is_undo);
    // The pictures' list also shows whether it is opened and whether the
    // window is busy (its menus' entries).
    key.add(ships[i].id);
    for (const auto& file : previewed) key.add(file);
    key.add(state_.expanded.contains(files_name))
        .add(free())
        .add(state_.connected)
        .add(state_.hosted);
    // Rows with no pictures leave the turn out, so a preview arriving for another ship doesn't
    // make them draw again.
    if (!previewed.empty()) key.add(static_cast<std::int64_t>(previews_turn_));
    list.child(reused("shipped-row-" + n, key, [&] {
      ui::Element about =
          ui::column("shipped-words-" + n,
                     {ui::text("shipped-subject-" + n, ships[i].subject),
                      muted("shipped-about-" + n,
                            word("shipped.about", {{"author", ships[i].author}, {"when", when}}))})
              .cls("column grow");
      if (!previewed.empty()) {
        about.child(
            draw_files(FileList{.name = files_name, .version = ships[i].id, .paths = previewed}));
      }
      ui::Element row = ui::row("shipped-row-" + n, {ship_picture(n, ships[i]), std::move(about)});
      // The button has an icon and no words, so its tooltip and spoken label have to say what it
      // does; the label names the ship, as several such buttons stand below each other.
      if (can_go_back) {
        row.child(
            work_button("take-back-" + n, "", "ghost xs icon-only")
                .attr("icon", "undo-2")
                .attr("tip", word("shipped.take_back"))
                .attr("label", word("shipped.take_back_spoken", {{"title", ships[i].subject}})));
      }
      return std::move(row.cls("row list-row"));
    }));
  }
  return list;
}

// Chooses the sections from the state and sorts them into two lists, `main` and `side`, which are
// laid out at the end. The order in which they are pushed is their order on the page.
ui::Element Companion::draw_body(bool wide) const {
  // Comes before any section is drawn, since `reused` fills the rows of the frame that begins
  // here, and before the early return so that the welcome page counts as a frame too.
  rows_.next_frame();
  if (!state_.folder) return draw_welcome();
  std::vector<ui::Element> main, side;
  if (auto panel = draw_set_up()) main.push_back(std::move(*panel));
  if (state_.problem) main.push_back(draw_problem());
  if (state_.other_version) main.push_back(draw_other_version());
  if (!state_.look) {
    // Without a look there are three cases: work is running and the bars are shown, it has ended
    // and its words are shown, or there is a problem, whose notice is already in place above and
    // which rules out the bars.
    if (state_.running && !state_.problem) {
      main.push_back(draw_waiting());
    } else if (!state_.said.empty()) {
      main.push_back(draw_said());
    }
  } else {
    const verbs::Status& look = *state_.look;
    if (state_.unintroduced) main.push_back(draw_stranger());
    // A clash goes before being behind: while files clash, the offer to get the latest isn't shown
    // at all.
    if (!look.clashes.empty()) {
      main.push_back(draw_clash());
    } else if (state_.connected && !look.behind.empty()) {
      main.push_back(draw_behind());
    }
    main.push_back(draw_work());
    if (!state_.said.empty()) main.push_back(draw_said());
    if (look.title) main.push_back(draw_begin());
    // The team, the held files and the releases need a connection; without one the two cards for
    // getting connected stand in their place.
    if (state_.connected) {
      side.push_back(draw_team());
      side.push_back(draw_held());
      if (state_.hosted) side.push_back(draw_releases());
    } else {
      side.push_back(draw_move());
      side.push_back(draw_connect());
    }
    if (state_.cache) side.push_back(draw_cache());
    (wide ? main : side).push_back(draw_shipped());
  }
  ui::Element layout;
  // Until there is a look the side list is empty, and even a wide window gets one column so that
  // no empty one is left beside it.
  if (wide && !side.empty()) {
    layout = ui::row("columns", {ui::column("main-column", std::move(main)).cls("main-column"),
                                 ui::column("side-column", std::move(side)).cls("side-column")})
                 .cls("columns");
  } else {
    layout = ui::column("one-column", std::move(main)).cls("one-column");
    // In a narrow window the side sections follow the main ones. The shipped list was put last
    // among them, so it ends the page, while in a wide window it closes the main column.
    for (auto& section : side) layout.child(std::move(section));
  }
  return ui::scroll("body", {std::move(layout)}).cls("body");
}

}  // namespace tarnel::app::window
