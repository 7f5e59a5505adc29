// The window's side of its views: each call forwards to the window, and
// the views shown over it get the events of the elements they drew.
#include "app/window/view_host.h"

#include <algorithm>

#include "app/window/companion.h"

namespace tarnel::app::window {

ui::Executor& ViewHost::executor() { return window_.services_.executor; }
ui::Clock& ViewHost::clock() { return window_.services_.clock; }
void ViewHost::redraw() { window_.redraw(); }

void ViewHost::run_from_button(std::string asked_by, work::Action action) {
  window_.run_in_turn(std::move(asked_by), {std::move(action)});
}

bool ViewHost::busy() const { return !window_.free(); }
std::size_t ViewHost::waiting() const { return window_.state_.queue.size(); }
// The pointer leads into the window's state and holds only until the running action changes; null
// when nothing runs.
const work::Action* ViewHost::running() const {
  return window_.state_.running ? &*window_.state_.running : nullptr;
}
bool ViewHost::is_running_from(std::string_view id) const { return window_.is_running_from(id); }
void ViewHost::ask(dialogs::Confirm confirm) { window_.ask(std::move(confirm)); }
void ViewHost::busy_with(std::string word) { window_.busy_with(std::move(word)); }
void ViewHost::done_with(std::string_view word) { window_.done_with(word); }
const std::optional<std::filesystem::path>& ViewHost::folder() const { return window_.state_.folder; }
const verbs::Status* ViewHost::look() const { return window_.state_.look ? &*window_.state_.look : nullptr; }

void ViewHost::open(const std::filesystem::path& folder) { window_.switch_to(folder); }

// The folder is remembered before the window turns to it, as for a game just made, so that it is
// already in the list of games when the menu is next drawn. Plain open() does not add it.
void ViewHost::open_joined(const std::filesystem::path& folder, std::optional<work::Problem> problem) {
  window_.games_.remember(folder);
  window_.open_joined(folder, std::move(problem));
}

void ViewHost::open_made(const server::Made& made) {
  window_.games_.remember(made.folder);
  window_.switch_to(made.folder);
}

void ViewHost::open_moved(const std::filesystem::path& folder, const tolva_client::Address&,
                          std::vector<std::string>) {
  window_.switch_to(folder);
}

void ViewHost::show(std::shared_ptr<views::DialogView> view) { window_.show_view(std::move(view)); }
void ViewHost::close(const views::DialogView& view) { window_.close_view(view); }

void ViewHost::copy(std::string_view text) {
  if (window_.hooks_.copy) window_.hooks_.copy(text);
}

// False also when the window was given no hook for it, so the caller can tell that nothing was
// opened.
bool ViewHost::open_address(const std::string& address) {
  return window_.hooks_.open_address && window_.hooks_.open_address(address);
}

void ViewHost::choose_folder(std::string prompt, std::function<void(std::optional<std::filesystem::path>)> chosen) {
  if (window_.hooks_.choose_folder) {
    window_.hooks_.choose_folder(std::move(prompt), std::move(chosen));
  } else {
    // Without a chooser the answer is "nothing chosen", given before this call returns, so a
    // caller waiting for its callback is not left hanging.
    chosen(std::nullopt);
  }
}

void ViewHost::reveal(const std::filesystem::path& path) {
  if (window_.hooks_.show_path) window_.hooks_.show_path(path, true);
}

int ViewHost::window_width() const { return window_.width_; }
int ViewHost::window_height() const { return window_.height_; }
void ViewHost::bring_back(const std::string& path, const std::string& version) { window_.bring_back(path, version); }
void ViewHost::hold_in_scene(const std::string& path) { window_.hold_in_scene(path); }
void ViewHost::show_file(std::string_view relative) { window_.show_in_folder(relative); }

namespace {

// Whether the view would draw an id that a view already shown draws: the
// same dialog asked for twice, say by a second click that reached its
// button before the first dialog's frame covered it. The page refuses a
// frame with repeated ids, so the second copy would freeze the window.
bool repeats_a_shown_view(views::DialogView& view, const std::vector<std::shared_ptr<views::DialogView>>& shown) {
  // With nothing shown there is nothing to collide with, and the new view need not draw a frame
  // for the check.
  if (shown.empty()) return false;
  std::vector<ui::Element> bodies;
  bodies.reserve(shown.size() + 1);
  for (const auto& other : shown) bodies.push_back(other->frame().body);
  bodies.push_back(view.frame().body);
  // All bodies are put under one box so that a single search finds ids repeated across views. It
  // also reports a repeat within one body.
  return !ui::repeated_ids(ui::box("", std::move(bodies))).empty();
}

}  // namespace

void Companion::show_view(std::shared_ptr<views::DialogView> view) {
  // A repeated view is dropped before it is registered anywhere, so neither its ok() nor its
  // closed() is called from here.
  if (repeats_a_shown_view(*view, views_shown())) return redraw();
  // The dialog's callbacks hold the view weakly; ownership lies with shown_, so a callback that
  // outlives the view finds nothing and does nothing.
  std::weak_ptr<views::DialogView> weak = view;
  ui::DialogOptions options;
  options.on_ok = [weak] {
    auto shown = weak.lock();
    return shown && shown->ok();
  };
  options.on_close = [this, weak] {
    // Locked before the entry is erased: that entry may hold the last other reference, and
    // closed() still has to run on a living view. By then the view is no longer listed as shown.
    auto shown = weak.lock();
    std::erase_if(shown_, [&](const Shown& entry) { return entry.view == shown; });
    if (shown) shown->closed();
  };
  const std::uint64_t serial = dialogs_.open(
      [weak] {
        auto shown = weak.lock();
        return shown ? shown->frame() : ui::DialogFrame{};
      },
      std::move(options));
  // The serial is kept beside the view because dialogs_ closes by serial while callers of
  // close_view() have only the view.
  shown_.push_back({serial, std::move(view)});
  redraw();
}

void Companion::close_view(const views::DialogView& view) {
  // Compared by address, not content. The entry is not erased here but in the dialog's on_close; a
  // view that is not shown only causes a redraw.
  auto found = std::ranges::find_if(shown_, [&](const Shown& entry) { return entry.view.get() == &view; });
  if (found != shown_.end()) dialogs_.close(found->serial);
  redraw();
}

const std::vector<std::shared_ptr<views::DialogView>>& Companion::views_shown() const {
  // Refills one shared list at each call, so the returned reference shows the views of the latest
  // call and must not be kept across another. The list also holds its views alive until it is
  // refilled.
  shown_views_.clear();
  for (const auto& entry : shown_) shown_views_.push_back(entry.view);
  return shown_views_;
}

bool Companion::view_event(const ui::Event& event) {
  // The topmost first: a dialog over another takes what both could.
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
    auto view = it->view;  // the handler may close it
    if (view->handle(event)) {
      redraw();
      // Returning at once matters as well: the handler may have changed shown_, after which the
      // iterator must not be advanced.
      return true;
    }
  }
  return false;
}

}  // namespace tarnel::app::window
