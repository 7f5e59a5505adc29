#pragma once
// The dialog layer: dialogs stacked over a view, each drawn afresh by its
// builder at every frame, so that what a dialog shows (its title, whether
// it may be dismissed) follows the state it reads. The topmost dialog
// takes Escape, Enter and clicks on the dimmed backdrop; alerts are
// dialogs with a description and two buttons.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/element.h"
#include "app/ui/screen.h"

namespace tarnel::app::ui {

// What a builder gives for one frame of its dialog.
struct DialogFrame {
  std::string title{};
  int width = 440;
  Element body{};
  // These three follow one rule in every dialog that sets them: a dialog
  // that may not be dismissed shows no close button either.
  bool close_button = true;
  bool escape_closes = true;
  bool outside_closes = true;
};

// Gives the frame to draw; runs on every frame while the dialog is open.
using DialogBuilder = std::function<DialogFrame()>;
// Enter in the topmost dialog: true closes it.
using OkHandler = std::function<bool()>;

// The OK handler of dialogs that Enter must never close.
inline bool kept_up() { return false; }

struct DialogOptions {
  // None: Enter is left to the focused input.
  OkHandler on_ok{};
  // Runs once when the dialog closes, however it closes.
  std::function<void()> on_close{};
};

struct Alert {
  std::string title{};
  std::string description{};
  std::string ok_label{};
  std::string cancel_label{};
  std::function<void()> on_ok{};
};

class DialogLayer {
 public:
  // Each gives the dialog's serial, by which it can be closed later.
  std::uint64_t open(DialogBuilder build, DialogOptions options = {});
  std::uint64_t alert(Alert alert);
  // Closes the dialog of that serial wherever it stands; false when it is
  // no longer open.
  bool close(std::uint64_t serial);
  bool is_open(std::uint64_t serial) const;
  // Closes the topmost dialog; false when none was open.
  bool close_top();
  bool empty() const { return dialogs_.empty(); }
  std::size_t size() const { return dialogs_.size(); }
  // Runs whenever the last open dialog closes, however it closes, after
  // that dialog's own close hook.
  void on_emptied(std::function<void()> hook) { emptied_ = std::move(hook); }

  // The layer over the view, or none when no dialog is open.
  std::optional<Element> render() const;
  // An event for the layer (its backdrop, close buttons, alert buttons,
  // Escape, Enter); true when the layer took it.
  bool handle(const Event& event);

 private:
  struct Open {
    std::uint64_t serial = 0;
    DialogBuilder build;
    DialogOptions options;
    std::optional<Alert> alert;
  };
  DialogFrame frame_of(const Open& open, std::size_t index) const;
  void close_at(std::size_t index);

  // A closed dialog's hooks may open or close others while they run.
  std::vector<std::shared_ptr<Open>> dialogs_;
  std::uint64_t next_serial_ = 0;
  std::function<void()> emptied_;
};

// The element ids the layer gives dialog `index` (0 the lowest).
std::string dialog_id(std::size_t index);

}  // namespace tarnel::app::ui
