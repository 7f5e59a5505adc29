#pragma once
// What a view over the main window asks of it, and what the window asks of
// a view it shows in a dialog. The views sit below the window, so they
// reach it only through `Host`; tests give them a host of their own that
// records what it is asked.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogs/leaving.h"
#include "app/server/made.h"
#include "app/ui/clock.h"
#include "app/ui/dialog.h"
#include "app/ui/executor.h"
#include "app/work/work.h"
#include "tolva_client/address.h"
#include "verbs/who.h"

namespace tarnel::app::views {

// A view shown in a dialog frame over the window. The window draws it
// afresh at every frame and hands it the events of the elements it drew.
class DialogView {
 public:
  virtual ~DialogView();
  // This frame's title, width and body; a view that works may forbid
  // dismissing it (close button, Escape and the backdrop together).
  virtual ui::DialogFrame frame() = 0;
  // An event on one of the view's elements; false when it is none of them.
  virtual bool handle(const ui::Event& event) = 0;
  // Enter pressed where no input of the view takes it: true closes.
  virtual bool ok() { return false; }
  // The dialog closed, however it closed. Results that come later are
  // dropped by the view itself.
  virtual void closed() {}
};

class Host {
 public:
  virtual ~Host();

  // Where background calls run, and the clock of timers and polls.
  virtual ui::Executor& executor() = 0;
  virtual ui::Clock& clock() = 0;
  // Something a view shows changed: ask for a frame.
  virtual void redraw() = 0;

  // The work queue, under the window's own rule: taken only while a game
  // folder is open, nothing waits and nothing but a look or a claim runs;
  // otherwise dropped without a word.
  virtual void run_from_button(std::string asked_by, work::Action action) = 0;
  // Whether the queue would drop work now; buttons that hand work over are
  // drawn disabled meanwhile.
  virtual bool busy() const = 0;
  // How many actions wait, and the one running, if any.
  virtual std::size_t waiting() const = 0;
  virtual const work::Action* running() const = 0;
  virtual bool is_running_from(std::string_view id) const = 0;
  // A confirmation over the window, under the same rule as the queue.
  virtual void ask(dialogs::Confirm confirm) = 0;

  // A dialog's own task holds the window open while it runs ("making",
  // "joining", "moving", "playing"); the first equal word is removed.
  virtual void busy_with(std::string word) = 0;
  virtual void done_with(std::string_view word) = 0;

  // The open game folder and the window's last look at it.
  virtual const std::optional<std::filesystem::path>& folder() const = 0;
  virtual const verbs::Status* look() const = 0;

  // Where a view's result takes the window.
  virtual void open(const std::filesystem::path& folder) = 0;
  virtual void open_joined(const std::filesystem::path& folder, std::optional<work::Problem> problem) = 0;
  virtual void open_made(const server::Made& made) = 0;
  virtual void open_moved(const std::filesystem::path& folder, const tolva_client::Address& address,
                          std::vector<std::string> said) = 0;

  // Dialogs: shows a view over the window, and closes the dialog showing
  // it (nothing when it is not shown).
  virtual void show(std::shared_ptr<DialogView> view) = 0;
  virtual void close(const DialogView& view) = 0;

  // The platform, behind the window's own seams.
  virtual void copy(std::string_view text) = 0;
  // False when no browser could be opened.
  virtual bool open_address(const std::string& address) = 0;
  // The folder picker: folders only, one choice; none when cancelled.
  virtual void choose_folder(std::string prompt,
                             std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
  // Shows a file (selected) in the file manager.
  virtual void reveal(const std::filesystem::path& path) = 0;

  // For the file dialogs: the window's size, by which they size themselves;
  // bringing a version of a file back (the window asks first when the file
  // has unsaved changes); the dialog for holding parts of a scene, when the
  // window would open it now; and a game-relative file in the file manager
  // (the nearest folder above it that exists, when it is gone).
  virtual int window_width() const = 0;
  virtual int window_height() const = 0;
  virtual void bring_back(const std::string& path, const std::string& version) = 0;
  virtual void hold_in_scene(const std::string& path) = 0;
  virtual void show_file(std::string_view relative) = 0;
};

}  // namespace tarnel::app::views
