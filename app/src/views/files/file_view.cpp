/*
 * Drives the history dialog of one file: it loads the versions in the background, then draws the
 * pinned version and the one beside it above the list. Background tasks hand their result back in
 * a closure that first locks a weak pointer, so a result that arrives after the view is gone is
 * dropped. Which versions are shown is worked out again at each use from the history, the opened
 * version and the chosen row, so picking a row only has to store its index. Clicks come back as
 * element ids, so handle and the draw functions must agree on their spelling.
 */
#include "app/views/files/file_view.h"

#include <algorithm>
#include <cstdlib>

#include "app/dialogs/frames.h"
#include "app/dialogs/problem_block.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/views/files/pane.h"
#include "app/work/queries.h"
#include "app/work/views.h"
#include "scene/kind.h"

namespace tarnel::app::views::files {

using messages::word;
using verbs::versions::VersionKind;
namespace compared = verbs::versions::compared;

namespace {

// The dialog's padding on each side, and the gap between two panes.
constexpr int kPadding = 16;
constexpr int kPaneGap = 12;

bool quiet(const work::Action* running) {
  return !running || work::tag(*running) == 0 || work::tag(*running) == 12;
}

// The row index at the end of an id such as "version-3"; none when the id
// is not `stem` followed by digits.
std::optional<std::size_t> row_of(const std::string& id, std::string_view stem) {
  if (!id.starts_with(stem) || id.size() == stem.size()) return std::nullopt;
  std::size_t row = 0;
  for (const char c : std::string_view(id).substr(stem.size())) {
    // The bound is tested before multiplying, so the largest value that can come out is
    // 10'000'000'009, and a long run of digits cannot wrap a 64-bit size_t into a small row.
    // Callers still have to check the row against the list.
    if (c < '0' || c > '9' || row > 1'000'000'000) return std::nullopt;
    row = row * 10 + static_cast<std::size_t>(c - '0');
  }
  return row;
}

ui::Element centred_spinner(const std::string& id) {
  return ui::row(id + "-row", {ui::spinner(id)}).cls("row centred padded-6");
}

}  // namespace

FileCalls core_file_calls() {
  return {.history = &work::history, .compare = &work::compare, .on_ossel = &work::on_ossel, .now = &now_ms};
}

std::shared_ptr<FileView> FileView::make(Host& host, Previews& previews, std::filesystem::path folder,
                                         std::string path, std::string version, FileCalls calls) {
  auto view = std::make_shared<FileView>(host, previews, std::move(folder), std::move(path), std::move(version),
                                         std::move(calls));
  // Loading needs weak_from_this, which is empty until the shared pointer exists, so this call
  // cannot move into the constructor.
  view->load();
  std::weak_ptr<FileView> weak = view;
  // The view owns the subscription, so a strong pointer captured here could keep the view alive
  // for ever. The host is captured by reference and has to outlive the subscription.
  view->subscription_ = previews.observe([weak, &host] {
    if (!weak.expired()) host.redraw();
  });
  return view;
}

// The parameters are moved from, so kind_ and on_ossel_ read the members instead. That relies on
// path_, folder_ and calls_ being declared before them in the class, since members are initialised
// in declaration order. When calls_.on_ossel is empty, on_ossel_ is false.
FileView::FileView(Host& host, Previews& previews, std::filesystem::path folder, std::string path,
                   std::string version, FileCalls calls)
    : host_(host),
      previews_(previews),
      folder_(std::move(folder)),
      path_(std::move(path)),
      version_(std::move(version)),
      calls_(std::move(calls)),
      kind_(preview_kind(path_)),
      on_ossel_(calls_.on_ossel && calls_.on_ossel(folder_)) {
  // The history compares in one column until asked for two.
  lines_.diff_mode(false);
}

void FileView::load() {
  std::weak_ptr<FileView> weak = weak_from_this();
  // The task gets its own copies of the call, folder and path because it may outlast the view.
  // Only the closure it returns touches the view.
  host_.executor().background([weak, history = calls_.history, folder = folder_, path = path_]() -> ui::Apply {
    auto outcome = std::make_shared<work::Or<History>>(history(folder, path));
    return [weak, outcome] {
      if (auto view = weak.lock()) view->took_history(std::move(*outcome));
    };
  });
}

// From here on history_ holds either a history or an error; before, it is empty and draw_body
// shows the spinner. That is why other methods test both history_ and *history_.
void FileView::took_history(work::Or<History> history) {
  history_ = std::move(history);
  host_.redraw();
}

Shown FileView::shown() const {
  if (!history_ || !*history_) return {};
  return files::shown(**history_, version_, chosen_);
}

std::optional<Names> FileView::names() const {
  if (!history_ || !*history_) return std::nullopt;
  return compare_names(**history_, version_, shown(), on_ossel_);
}

Source FileView::version_source(const Version& version) const {
  return source_at(version.kind == VersionKind::Unsaved ? std::string() : version.commit, path_);
}

std::pair<Source, std::optional<Source>> FileView::sources() const {
  const Shown now = shown();
  const History* history = history_ && *history_ ? &**history_ : nullptr;
  // With no version given, or one the history does not list, the source keeps version_ as it came.
  // Otherwise the listed entry supplies the version string, so the pane and the list row name it
  // alike.
  Source pinned = history && now.pinned && !version_.empty() ? version_source(history->versions[*now.pinned])
                                                             : source_at(version_, path_);
  if (!history || !now.beside) return {std::move(pinned), std::nullopt};
  Source beside = version_source(history->versions[*now.beside]);
  // Both copies are marked from the plain pair, each naming the other's version to compare with.
  // Drawing, the legend and the download clicks all take their sources from here, so they ask for
  // the same marked previews.
  Source marked_beside = against(beside, pinned, true);
  Source marked_pinned = against(pinned, beside, false);
  return {std::move(marked_pinned), std::move(marked_beside)};
}

// Gives nothing until each model on show is made and has marks, so a half-filled legend does not
// appear. The names and more values come from the pinned model alone.
std::optional<Marks> FileView::legend() const {
  if (!history_ || !*history_) return std::nullopt;
  const auto [pinned, beside] = sources();
  const auto made = previews_.known(pinned, Size::Large);
  if (!made || made->kind != Made::Kind::Model || !made->marks) return std::nullopt;
  Marks marks = *made->marks;
  if (beside) {
    const auto other = previews_.known(*beside, Size::Large);
    if (!other || other->kind != Made::Kind::Model || !other->marks) return std::nullopt;
    // What the older version had and the pinned one lost shows only there.
    for (const auto& entry : other->marks->legend) {
      if (entry.first == dialogs::Mark::Removed) marks.legend.push_back(entry);
    }
  }
  return marks;
}

// A missing status counts as busy, and so does any clash. This is asked when a Bring back button
// is drawn and again when its click arrives, as the state can change in between.
bool FileView::main_window_busy() const {
  const verbs::Status* look = host_.look();
  return host_.waiting() > 0 || !quiet(host_.running()) || !look || !look->clashes.empty();
}

bool FileView::may_hold_part() const {
  return on_ossel_ && version_.empty() && scene::kind_of(path_) != 0 && host_.folder() && host_.look() &&
         !host_.busy();
}

int FileView::width() const {
  return dialogs::width_of(dialogs::Dialog::FileHistory, {.window_width = host_.window_width(), .previewed = kind_.has_value()});
}

ui::DialogFrame FileView::frame() {
  ui::DialogFrame frame;
  frame.title = std::string(dialogs::last_path_part(path_));
  frame.width = width();
  frame.body = render();
  return frame;
}

ui::Element FileView::render() {
  ui::Element view = ui::column("file-view", {draw_head()}).cls("column file-view small");
  view.child(draw_body());
  return view;
}

ui::Element FileView::draw_head() const {
  ui::Element head =
      ui::row("file-head", {ui::end_kept("file-path", path_, "xs faint ellipsis grow")})
          .cls("row spread");
  if (may_hold_part()) {
    head.child(ui::button("file-hold-part", word("history.hold_part")).attr("icon", "lock").cls("outline xs"));
  }
  return head;
}

ui::Element FileView::draw_body() {
  // These three tests must come first: the functions that draw the previews, the lines and the
  // list dereference history_ twice without checking.
  if (!history_) return centred_spinner("file-loading");
  if (!*history_) return dialogs::problem_block("file-problem", history_->error());
  if ((*history_)->versions.empty()) return draw_empty();
  ui::Element body = ui::column("file-body").cls("column wide-gaps");
  // A file with a preview kind never gets a line comparison. Without a kind, draw_lines may also
  // give nothing, and then the list stands alone.
  if (kind_) {
    body.child(draw_previews());
  } else if (auto lines = draw_lines()) {
    body.child(std::move(*lines));
  }
  body.child(draw_list());
  return body;
}

ui::Element FileView::draw_empty() const {
  return ui::column("file-empty", {ui::icon("file-empty-icon", std::string(dialogs::kind_icon(kind_))).cls("faint"),
                                   ui::text("file-empty-text", word("history.empty")).cls("faint")})
      .cls("column centred padded-6");
}

ui::Element FileView::draw_previews() {
  const History& history = **history_;
  const Shown now = shown();
  const auto [pinned_source, beside_source] = sources();
  const bool sound = kind_ == PreviewKind::Sound;
  const int inner = width() - 2 * kPadding;
  // Sounds are stacked, so each gets the full inner width; other kinds share it. A dialog 800 wide
  // leaves 768 inside the padding, and two panes in a row get (768 - 12) / 2 = 378 each.
  const int each = sound || !beside_source ? inner : (inner - kPaneGap) / 2;
  const SoundScale scale =
      beside_source ? sound_scale(previews_, pinned_source, *beside_source) : SoundScale{};

  ui::Element panes = ui::box("compared").cls(sound ? "column panes" : "row panes");
  if (beside_source) {
    const Version& beside = history.versions[*now.beside];
    panes.child(pane(previews_, {.id = "beside",
                                 .source = *beside_source,
                                 .title = version_title(beside),
                                 .badge = version_label(beside, calls_.now()),
                                 .kind = kind_,
                                 .longest = scale.longest,
                                 .both_sounds = scale.both,
                                 .width = each}));
  }
  // The ids pinned and beside also name the download buttons that pane builds, fetch-pinned and
  // fetch-beside, which handle matches.
  Pane pinned{.id = "pinned", .source = pinned_source, .kind = kind_, .longest = scale.longest,
              .both_sounds = scale.both, .width = each};
  if (now.pinned) {
    const Version& version = history.versions[*now.pinned];
    pinned.title = version_.empty() ? word("common.in_your_folder") : version_title(version);
    pinned.badge = version_label(version, calls_.now());
  } else {
    pinned.title = word(version_.empty() ? "common.in_your_folder" : "history.this_version");
  }
  panes.child(pane(previews_, pinned));

  ui::Element section = ui::column("previews-section", {std::move(panes)}).cls("column");
  if (const auto marks = legend()) {
    if (!marks->legend.empty()) section.child(dialogs::legend(marks->legend, false));
    if (auto parts = dialogs::parts(marks->names, marks->more, false)) section.child(std::move(*parts));
  }
  return section;
}

void FileView::compared() {
  const std::optional<Names> pair = names();
  if (!pair) {
    comparison_.reset();
    return;
  }
  // This runs at each draw, so the same pair must not start twice. It returns whether the outcome
  // is pending, good or failed, so a failed comparison is not tried again while the pair stays the
  // same.
  if (comparison_ && comparison_->names == *pair) return;
  // Recorded before the task starts, with no outcome yet: draw_lines takes that as running, and
  // took_comparison uses the names to tell whether a result is still wanted.
  comparison_ = Comparison{*pair};
  std::weak_ptr<FileView> weak = weak_from_this();
  host_.executor().background([weak, compare = calls_.compare, folder = folder_, path = path_, names = *pair]() -> ui::Apply {
    auto outcome = std::make_shared<work::Or<verbs::versions::Compared>>(compare(folder, path, names.older, names.newer));
    return [weak, names, outcome] {
      if (auto view = weak.lock()) view->took_comparison(names, std::move(*outcome));
    };
  });
}

void FileView::took_comparison(const Names& names, work::Or<verbs::versions::Compared> outcome) {
  // A comparison of a pair no longer shown is only late.
  if (!comparison_ || comparison_->names != names) return;
  // Points into outcome, so the text has to be copied out before outcome is moved into
  // comparison_. For an error or another result it is null, and lines_ is handed no entry.
  const auto* diff = outcome ? std::get_if<compared::Diff>(&*outcome) : nullptr;
  lines_.diff_shown(diff ? std::optional<compare::Entry>(compare::Entry{path_, diff->text}) : std::nullopt);
  comparison_->outcome = std::move(outcome);
  host_.redraw();
}

std::optional<ui::Element> FileView::draw_lines() {
  compared();
  if (!comparison_) return std::nullopt;
  const auto& outcome = comparison_->outcome;
  if (outcome && *outcome && std::holds_alternative<compared::NotText>(**outcome)) return std::nullopt;

  const History& history = **history_;
  const Shown now = shown();
  std::string newer = version_.empty() ? word("common.in_your_folder")
                      : now.pinned      ? version_title(history.versions[*now.pinned])
                                        : word("history.this_version");
  std::optional<std::string> older;
  if (now.beside) {
    older = version_title(history.versions[*now.beside]);
  } else if (comparison_->names.older) {
    older = word("history.before");
  }
  ui::Element captions = ui::row("versions-captions").cls("row tight grow muted");
  if (older) {
    captions.child(ui::text("versions-older", *older).cls("ellipsis"));
    captions.child(ui::icon("versions-arrow", "arrow-right").cls("faint small"));
  }
  captions.child(ui::text("versions-newer", newer).cls("heading ellipsis foreground"));
  ui::Element head = ui::row("versions-compared", {std::move(captions)}).cls("row xs spread");

  ui::Element section = ui::column("lines-section").cls("column tight-gap");
  if (!outcome) {
    section.child(std::move(head));
    section.child(centred_spinner("lines-running"));
  } else if (!*outcome) {
    section.child(std::move(head));
    section.child(dialogs::problem_block("lines-problem", outcome->error()));
  } else if (std::holds_alternative<compared::Same>(**outcome)) {
    section.child(std::move(head));
    section.child(ui::row("no-lines-row", {ui::text("no-lines", word("history.no_lines")).cls("faint")})
                      .cls("row centred padded-6"));
  } else {
    const auto [added, removed] = changed_lines(lines_);
    head.child(line_counts("lines-counts", added, removed));
    head.child(side_by_side_toggle("side-by-side", side_by_side(lines_)));
    section.child(std::move(head));
    // By the rule in common.h, with 500 kept for the rest of the dialog, a window 900 high gives
    // 400, one of 600 is raised from 100 to 180, and one of 1000 is cut from 500 to 420.
    const int height = lines_height(host_.window_height(), 500, 180, 420);
    section.child(ui::box("lines", {lines_.draw("lines-diff", false)}).cls("lines-box").attr("height", std::to_string(height)));
  }
  return section;
}

ui::Element FileView::draw_row(std::size_t index, const Shown& shown) {
  const Version& version = (**history_).versions[index];
  const std::string id = "version-" + std::to_string(index);
  const bool pinned = shown.pinned == index;
  const bool beside = shown.beside == index;

  // A row never fetches a stored version by itself: only the cached small
  // preview shows, else the kind's icon.
  std::optional<Made> small;
  // Asks without marks, the same plain source that shown_in_box in pane.cpp looks up at the small
  // size. A picture cached for a row can therefore stand in while the large preview is made.
  if (kind_ && !version.deleted) small = previews_.of(version_source(version), Size::Small, 0);
  const std::optional<PreviewKind> icon_kind = version.deleted ? std::nullopt : kind_;
  ui::Element thumb = ui::box(id + "-thumb", {preview_picture(id + "-picture", small ? &*small : nullptr, icon_kind, 36, 36)})
                          .cls("tinted-box")
                          .attr("width", "36")
                          .attr("height", "36");
  ui::Element words = ui::column(id + "-words", {ui::text(id + "-title", version_title(version)).cls("heading ellipsis"),
                                                 ui::text(id + "-label", version_label(version, calls_.now()))
                                                     .cls("xs muted ellipsis")})
                          .cls("column grow no-gap");

  // The pinned row is no button, since picking it would set a version beside itself. The others
  // are clicked by their id, such as version-3.
  ui::Element row = pinned ? ui::row(id).cls("row version-row pinned") : ui::button(id, "").cls(beside ? "version-row beside" : "version-row hover");
  row.child(std::move(thumb));
  row.child(std::move(words));
  // An unsaved version gets neither pill nor button. A deleted one that is not in the folder
  // passes all the branches too.
  if (version.kind == VersionKind::Unsaved) {
  } else if (version.in_folder) {
    row.child(ui::text(id + "-here", word("common.in_your_folder")).cls("xs pill"));
  } else if (!version.deleted) {
    row.child(ui::button("bring-back-" + std::to_string(index), word("history.bring_back"))
                  .attr("icon", "rotate-ccw")
                  .cls("outline xs")
                  .disabled(main_window_busy()));
  }
  return row;
}

ui::Element FileView::draw_list() {
  const auto& versions = (**history_).versions;
  const Shown now = shown();
  ui::Element rows = ui::column("history-rows").cls("column no-gap");
  for (std::size_t i = 0; i < versions.size() && i < listed_; ++i) rows.child(draw_row(i, now));
  // Also keeps the subtraction below from wrapping, as listed_ grows in steps of 16 and can pass
  // the end. Of 20 versions 8 show first with 12 offered; one click makes listed_ 24 and the
  // button goes.
  if (listed_ < versions.size()) {
    rows.child(ui::button("older", word("history.older", {{"count", std::to_string(versions.size() - listed_)}}))
                   .cls("ghost xs"));
  }
  return ui::column("history-list", {ui::text("history-title", word("history.title")).cls("xs heading muted"),
                                     ui::scroll("history", {std::move(rows)}).cls("history-scroll")})
      .cls("column tight-gap");
}

void FileView::bring_back(const Version& version) {
  host_.close(*this);
  host_.bring_back(path_, version.commit);
}

// Returns true for events that belong to this view even when it then does nothing, as with a click
// on a button that no longer applies. A version row out of range gives false.
bool FileView::handle(const ui::Event& event) {
  if (event.type == ui::Event::Type::Scroll && event.id == "lines-diff") {
    const auto [top, height] = ui::scroll_place(event.value);
    lines_.scrolled(top, height);
    return true;
  }
  if (event.type != ui::Event::Type::Click) return false;
  const History* history = history_ && *history_ ? &**history_ : nullptr;
  if (event.id == "file-hold-part") {
    if (!may_hold_part()) return true;
    host_.close(*this);
    host_.hold_in_scene(path_);
    return true;
  }
  if (event.id == "older") {
    if (history && listed_ < history->versions.size()) listed_ += kMoreListed;
    return true;
  }
  if (event.id == "side-by-side") {
    lines_.diff_mode(!side_by_side(lines_));
    return true;
  }
  if (event.id == "fetch-pinned" || event.id == "fetch-beside") {
    const auto [pinned, beside] = sources();
    if (event.id == "fetch-pinned") previews_.fetch(pinned, Size::Large);
    if (event.id == "fetch-beside" && beside) previews_.fetch(*beside, Size::Large);
    return true;
  }
  if (auto row = row_of(event.id, "bring-back-")) {
    // The id comes from a frame drawn earlier, so the row and the busy state are checked again
    // here. The row must also lie within listed_, the part of the list that is drawn.
    if (!history || *row >= history->versions.size() || *row >= listed_ || main_window_busy()) return true;
    const Version& version = history->versions[*row];
    // The same three conditions under which draw_row leaves the button out, so the two must change
    // together.
    if (version.kind == VersionKind::Unsaved || version.in_folder || version.deleted) return true;
    bring_back(Version(version));
    return true;
  }
  if (auto row = row_of(event.id, "version-")) {
    if (!history || *row >= history->versions.size() || *row >= listed_) return false;
    if (shown().pinned == row) return true;
    chosen_ = *row;
    return true;
  }
  return false;
}

}  // namespace tarnel::app::views::files
