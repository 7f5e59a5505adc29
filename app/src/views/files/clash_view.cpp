/*
 * Shows one clashing file as compared lines or as two previews, and hands the choice of a side to
 * the host. The path decides at construction whether there is a preview kind; without one, and
 * unless the clash is Uncombinable, make starts a comparison in the background. Its outcome comes
 * back through took, which fills lines_ and result_ and asks for a redraw. Each render then picks
 * the view afresh from comparing_ and result_, while the previews announce their own changes
 * through the subscription.
 */
#include "app/views/files/clash_view.h"

#include <algorithm>

#include "app/dialogs/frames.h"
#include "app/dialogs/problem_block.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/views/files/common.h"
#include "app/views/files/pane.h"
#include "app/work/views.h"

namespace tarnel::app::views::files {

using messages::word;
namespace compared = verbs::versions::compared;

namespace {

constexpr int kPadding = 16;
constexpr int kPaneGap = 12;

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. A value outside the list falls through to the same words as SameLines.
std::string clash_explained(ClashKind kind) {
  switch (kind) {
    case ClashKind::Uncombinable: return word("clash.binary");
    case ClashKind::SameParts: return word("clash.scene");
    case ClashKind::DeletedHere: return word("clash.deleted_by_me");
    case ClashKind::DeletedThere: return word("clash.deleted_by_them");
    case ClashKind::SameLines: break;
  }
  return word("clash.text");
}

std::shared_ptr<ClashView> ClashView::make(Host& host, Previews& previews, std::filesystem::path folder,
                                           ConflictEntry entry, std::size_t index, CompareCall compare) {
  if (!compare) compare = &work::compare;
  auto view = std::make_shared<ClashView>(host, previews, std::move(folder), std::move(entry), index, std::move(compare));
  // Started here and not in the constructor: weak_from_this gives an empty pointer until a shared
  // pointer owns the view, and the outcome would then find no view to go to.
  if (!view->kind_ && view->entry_.kind != ClashKind::Uncombinable) view->start_comparison();
  std::weak_ptr<ClashView> weak = view;
  // The callback holds the view weakly, so being subscribed does not keep the view alive. The host
  // is held by reference and has to outlive the subscription.
  view->subscription_ = previews.observe([weak, &host] {
    if (!weak.expired()) host.redraw();
  });
  return view;
}

// Members are set up in the order they are declared, so entry_ is filled before kind_ reads it.
// The parameter `entry` has been moved from by then, which is why the path is taken from the
// member.
ClashView::ClashView(Host& host, Previews& previews, std::filesystem::path folder, ConflictEntry entry,
                     std::size_t index, CompareCall compare)
    : host_(host),
      previews_(previews),
      folder_(std::move(folder)),
      entry_(std::move(entry)),
      index_(index),
      compare_(std::move(compare)),
      kind_(preview_kind(entry_.path)) {
  lines_.diff_mode(true);
}

// Sets comparing_ before the work is handed over, so a frame drawn in between shows the spinner
// and not the previews. The background part works on copies of the call, the folder and the path,
// and comes back to the view only through the weak pointer.
void ClashView::start_comparison() {
  comparing_ = true;
  std::weak_ptr<ClashView> weak = weak_from_this();
  host_.executor().background([weak, compare = compare_, folder = folder_, path = entry_.path]() -> ui::Apply {
    // Held through a shared pointer, the outcome can be moved on to took although the captures of
    // the lambda below are const.
    auto outcome = std::make_shared<work::Or<verbs::versions::Compared>>(
        compare(folder, path, std::string(kMine), std::string(kTheirs)));
    return [weak, outcome] {
      if (auto view = weak.lock()) view->took(std::move(*outcome));
    };
  });
}

void ClashView::took(work::Or<verbs::versions::Compared> outcome) {
  // `diff` points into `outcome`, so its text has to be handed to lines_ before `outcome` is moved
  // into result_. A failure, or a result other than Diff, gives null and leaves lines_ with
  // nothing to show.
  const auto* diff = outcome ? std::get_if<compared::Diff>(&*outcome) : nullptr;
  lines_.diff_shown(diff ? std::optional<compare::Entry>(compare::Entry{entry_.path, diff->text}) : std::nullopt);
  result_ = std::move(outcome);
  comparing_ = false;
  host_.redraw();
}

// Work that is waiting counts as busy, and so does a running action, unless its tag is 0 or 12.
bool ClashView::main_window_busy() const {
  const work::Action* running = host_.running();
  return host_.waiting() > 0 || (running && work::tag(*running) != 0 && work::tag(*running) != 12);
}

// A failed comparison still counts as lines, so that draw_lines can show its problem. Only
// NotText, or no comparison at all, leads to the previews.
bool ClashView::shows_lines() const {
  if (comparing_) return true;
  return result_ && !(*result_ && std::holds_alternative<compared::NotText>(**result_));
}

Source ClashView::mine() const { return against_clash(source_at(kMine, entry_.path)); }
Source ClashView::theirs() const { return against_clash(source_at(kTheirs, entry_.path)); }

// Merges the marks of both sides, and gives none until both large previews are known, are models
// and carry marks. The names and `more` come from mine alone.
std::optional<Marks> ClashView::legend() const {
  const auto a = previews_.known(mine(), Size::Large);
  const auto b = previews_.known(theirs(), Size::Large);
  if (!a || !b || a->kind != Made::Kind::Model || b->kind != Made::Kind::Model || !a->marks || !b->marks) {
    return std::nullopt;
  }
  Marks marks = *a->marks;
  for (const auto& entry : b->marks->legend) {
    auto same = std::ranges::find(marks.legend, entry.first, &std::pair<dialogs::Mark, std::size_t>::first);
    if (same == marks.legend.end()) {
      marks.legend.push_back(entry);
    } else {
      // The larger count wins; the two are not added. If mine has a mark 2 times and theirs has it
      // 5 times, the legend says 5, and a mark found only in theirs was appended above with its
      // own count.
      same->second = std::max(same->second, entry.second);
    }
  }
  std::ranges::sort(marks.legend);
  return marks;
}

ui::DialogFrame ClashView::frame() {
  ui::DialogFrame frame;
  frame.title = std::string(dialogs::last_path_part(entry_.path));
  frame.width = dialogs::width_of(dialogs::Dialog::Clash, {.window_width = host_.window_width(), .previewed = kind_.has_value()});
  frame.body = render();
  return frame;
}

ui::Element ClashView::render() {
  ui::Element view =
      ui::column(
          "clash-view",
          {ui::column("clash-head",
                      {ui::end_kept("clash-path", entry_.path, "xs faint ellipsis"),
                       ui::text("clash-explained", clash_explained(entry_.kind)).cls("xs muted")})
               .cls("column no-gap")})
          .cls("column clash-view small");
  view.child(shows_lines() ? draw_lines() : draw_previews());

  std::optional<ui::Element> parts;
  // The clash's own list of lines comes first; the names from the previews' marks stand in only
  // when it is empty.
  if (!entry_.lines.empty()) {
    parts = dialogs::parts(entry_.lines, 0, true);
  } else if (const auto marks = legend()) {
    parts = dialogs::parts(marks->names, marks->more, true);
  }
  if (parts) view.child(std::move(*parts));
  view.child(draw_buttons());
  return view;
}

// Draws the four states in turn: still running, failed, same on both sides, and a diff. render
// calls this only when shows_lines() is true, so an empty result_ means the comparison is running,
// and NotText does not get as far as the last branch.
ui::Element ClashView::draw_lines() {
  ui::Element names = ui::row("clash-names", {ui::text("clash-mine", word("common.mine")).cls("ellipsis"),
                                              ui::icon("clash-arrow", "arrow-right").cls("faint small"),
                                              ui::text("clash-theirs", word("common.theirs")).cls("heading ellipsis theirs")})
                          .cls("row tight grow muted");
  ui::Element head = ui::row("clash-compared", {std::move(names)}).cls("row xs spread");
  ui::Element section = ui::column("clash-lines-section").cls("column tight-gap");
  if (!result_) {
    section.child(std::move(head));
    section.child(ui::row("clash-running-row", {ui::spinner("clash-running")}).cls("row centred padded-6"));
  } else if (!*result_) {
    section.child(std::move(head));
    section.child(dialogs::problem_block("clash-lines-problem", result_->error()));
  } else if (std::holds_alternative<compared::Same>(**result_)) {
    section.child(std::move(head));
    section.child(ui::row("clash-same-row", {ui::text("clash-same", word("clash.same_lines")).cls("faint")})
                      .cls("row centred padded-6"));
  } else {
    // The counts and the toggle go into `head` before it is moved into the section, and only here,
    // as the other states have no diff to count or lay out.
    const auto [added, removed] = changed_lines(lines_);
    head.child(line_counts("clash-counts", added, removed));
    head.child(side_by_side_toggle("clash-side-by-side", side_by_side(lines_)));
    section.child(std::move(head));
    // A window 700 high gives 700 - 380 = 320. One of 500 would give 120 and is raised to 180; one
    // of 1000 would give 620 and is cut to 460.
    const int height = lines_height(host_.window_height(), 380, 180, 460);
    section.child(ui::box("clash-lines", {lines_.draw("clash-lines-diff", false)})
                      .cls("lines-box")
                      .attr("height", std::to_string(height)));
  }
  return section;
}

ui::Element ClashView::draw_previews() {
  const bool sound = kind_ == PreviewKind::Sound;
  // The same sum as in frame(), so the panes fit the dialog they are drawn in; a change to one
  // needs the other.
  const int width =
      dialogs::width_of(dialogs::Dialog::Clash, {.window_width = host_.window_width(), .previewed = kind_.has_value()});
  const int inner = width - 2 * kPadding;
  // Sounds are stacked and take the full inner width, other kinds share it. In a dialog 800 wide,
  // inner is 800 - 32 = 768 and each pane is (768 - 12) / 2 = 378.
  const int each = sound ? inner : (inner - kPaneGap) / 2;
  const Source a = mine(), b = theirs();
  // One scale is worked out from both sources and given to both panes, so they are drawn to the
  // same longest length.
  const SoundScale scale = sound_scale(previews_, a, b);
  Previews& previews = previews_;
  ui::Element sides = ui::box("clash-sides").cls(sound ? "column panes" : "row panes");
  sides.child(pane(previews, {.id = "clash-side-mine",
                              .source = a,
                              .title = word("common.mine"),
                              .badge = entry_.kind == ClashKind::DeletedHere ? word("clash.deleted") : "",
                              .kind = kind_,
                              .longest = scale.longest,
                              .both_sounds = scale.both,
                              .width = each}));
  sides.child(pane(previews, {.id = "clash-side-theirs",
                              .source = b,
                              .title = word("common.theirs"),
                              .badge = entry_.kind == ClashKind::DeletedThere ? word("clash.deleted") : "",
                              .kind = kind_,
                              .longest = scale.longest,
                              .both_sounds = scale.both,
                              .width = each}));
  ui::Element section = ui::column("clash-previews", {std::move(sides)}).cls("column");
  if (const auto marks = legend(); marks && !marks->legend.empty()) section.child(dialogs::legend(marks->legend, true));
  return section;
}

// Only the two buttons that keep a side wait for the main window; showing the file stays possible
// while it is busy.
ui::Element ClashView::draw_buttons() const {
  const bool busy = main_window_busy();
  return ui::row("clash-buttons", {ui::button("clash-keep-mine", word("clash.keep_mine")).cls("outline").disabled(busy),
                                   ui::button("clash-keep-theirs", word("clash.keep_theirs")).cls("outline").disabled(busy),
                                   ui::box("clash-buttons-gap").cls("grow"),
                                   ui::button("clash-reveal", show_in_folder()).attr("icon", "folder-open").cls("ghost")})
      .cls("row");
}

void ClashView::keep_side(int side) {
  host_.close(*this);
  // Side 1 of the clash at index 3 gives "keep-theirs-3".
  const std::string id = std::string("keep-") + (side == 0 ? "mine" : "theirs") + "-" + std::to_string(index_);
  host_.run_from_button(id, work::SortingClash{side != 0, {entry_.path}});
}

bool ClashView::handle(const ui::Event& event) {
  if (event.type == ui::Event::Type::Scroll && event.id == "clash-lines-diff") {
    // read_event lets a scroll event through only as two runs of digits around a comma, the form
    // scroll_place relies on.
    const auto [top, height] = ui::scroll_place(event.value);
    lines_.scrolled(top, height);
    return true;
  }
  if (event.type != ui::Event::Type::Click) return false;
  if (event.id == "clash-keep-mine" || event.id == "clash-keep-theirs") {
    // Asked again at the click, as the button was drawn with the state of an earlier frame. While
    // busy the click does nothing but still counts as handled.
    if (!main_window_busy()) keep_side(event.id == "clash-keep-mine" ? 0 : 1);
    return true;
  }
  if (event.id == "clash-reveal") {
    host_.show_file(entry_.path);
    return true;
  }
  if (event.id == "clash-side-by-side") {
    lines_.diff_mode(!side_by_side(lines_));
    return true;
  }
  // These are the pane ids from draw_previews with "fetch-" in front. The source and size asked
  // for are the ones legend() looks up, so a fetched preview can add to the legend.
  if (event.id == "fetch-clash-side-mine" || event.id == "fetch-clash-side-theirs") {
    previews_.fetch(event.id == "fetch-clash-side-mine" ? mine() : theirs(), Size::Large);
    return true;
  }
  return false;
}

}  // namespace tarnel::app::views::files
