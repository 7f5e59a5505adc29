/*
 * Keeps a stack of dialogs, draws it over the view and lets keys and clicks act on the topmost
 * one. A dialog is known in two ways: by a serial that stays with it, and by its place in the
 * stack, from which render() makes the element ids and handle() recognises them again. Frames are
 * built anew both for drawing and for deciding whether an event may close a dialog. All closing
 * passes through close_at(), which takes the dialog off the stack before its hooks run.
 */
#include "app/ui/dialog.h"

#include <algorithm>

namespace tarnel::app::ui {

namespace {

constexpr int kAlertWidth = 400;

}  // namespace

std::string dialog_id(std::size_t index) { return "dialog-" + std::to_string(index); }

std::uint64_t DialogLayer::open(DialogBuilder build, DialogOptions options) {
  auto entry = std::make_shared<Open>();
  // The counter just goes up, so the serial of a closed dialog finds nothing in close(). The first
  // serial is 0, so 0 cannot stand for "no dialog".
  entry->serial = next_serial_++;
  entry->build = std::move(build);
  entry->options = std::move(options);
  dialogs_.push_back(entry);
  return entry->serial;
}

std::uint64_t DialogLayer::alert(Alert alert) {
  auto entry = std::make_shared<Open>();
  entry->serial = next_serial_++;
  // An alert has no builder, so frame_of() must test for the alert before calling one; an empty
  // std::function throws.
  entry->alert = std::move(alert);
  dialogs_.push_back(entry);
  return entry->serial;
}

bool DialogLayer::close(std::uint64_t serial) {
  for (std::size_t i = 0; i < dialogs_.size(); ++i) {
    if (dialogs_[i]->serial == serial) {
      close_at(i);
      return true;
    }
  }
  return false;
}

bool DialogLayer::is_open(std::uint64_t serial) const {
  return std::ranges::any_of(dialogs_, [serial](const auto& open) { return open->serial == serial; });
}

void DialogLayer::close_at(std::size_t index) {
  if (index >= dialogs_.size()) return;
  // This copy keeps the dialog alive after the erase, while its own hook is still running.
  std::shared_ptr<Open> closed = dialogs_[index];
  dialogs_.erase(dialogs_.begin() + static_cast<std::ptrdiff_t>(index));
  // Last: the hook may open another dialog.
  if (closed->options.on_close) closed->options.on_close();
  // Looked at after the hook, so a dialog opened by on_close keeps emptied_ from running.
  if (dialogs_.empty() && emptied_) emptied_();
}

bool DialogLayer::close_top() {
  if (dialogs_.empty()) return false;
  close_at(dialogs_.size() - 1);
  return true;
}

DialogFrame DialogLayer::frame_of(const Open& open, std::size_t index) const {
  if (!open.alert) return open.build();
  const std::string id = dialog_id(index);
  DialogFrame frame;
  frame.title = open.alert->title;
  frame.width = kAlertWidth;
  frame.body = column(id + "-alert", {text(id + "-about", open.alert->description).cls("muted"),
                                      row(id + "-buttons", {button(id + "-cancel", open.alert->cancel_label).cls("outline"),
                                                            button(id + "-ok", open.alert->ok_label).cls("danger")})
                                          .cls("row end")})
                   .cls("column dialog-body");
  return frame;
}

std::optional<Element> DialogLayer::render() const {
  if (dialogs_.empty()) return std::nullopt;
  Element layer = box("dialogs").cls("dialogs");
  for (std::size_t i = 0; i < dialogs_.size(); ++i) {
    const std::string id = dialog_id(i);
    DialogFrame frame = frame_of(*dialogs_[i], i);
    // Only the topmost dialog dims what lies beneath it.
    Element backdrop = button(id + "-backdrop", "").attr("label", frame.title).cls(i + 1 == dialogs_.size() ? "backdrop dim" : "backdrop");
    Element head = row(id + "-head", {text(id + "-title", frame.title).cls("heading grow")}).cls("row dialog-head");
    if (frame.close_button) head.child(button(id + "-close", "×").attr("label", "Close").cls("ghost xs"));
    Element dialog = column(id, {std::move(head), std::move(frame.body)})
                         .cls("column dialog")
                         .attr("width", std::to_string(std::max(frame.width, 0)));
    layer.child(box(id + "-place", {std::move(backdrop), std::move(dialog)}).cls("dialog-place"));
  }
  return layer;
}

bool DialogLayer::handle(const Event& event) {
  if (dialogs_.empty()) return false;
  const std::size_t top = dialogs_.size() - 1;
  const std::shared_ptr<Open> open = dialogs_[top];
  if (event.type == Event::Type::Key && !event.control) {
    if (event.value == "Escape") {
      // A dialog that refuses Escape still takes the key, so the caller does not see it as
      // unhandled.
      if (frame_of(*open, top).escape_closes) close_at(top);
      return true;
    }
    if (event.value == "Enter") {
      if (open->alert) {
        // The alert is off the stack before on_ok runs, so a dialog that on_ok opens is not mixed
        // up with it; the local `open` keeps the handler alive.
        close_at(top);
        if (open->alert->on_ok) open->alert->on_ok();
        return true;
      }
      // Without an OK handler the input's own Enter does the dialog's work.
      if (!open->options.on_ok) return false;
      // Unlike an alert's, this handler runs while its dialog is still open, and its answer
      // decides whether the dialog closes.
      if (open->options.on_ok()) {
        close_at(top);
        return true;
      }
      return false;
    }
    return false;
  }
  if (event.type != Event::Type::Click) return false;
  for (std::size_t i = 0; i < dialogs_.size(); ++i) {
    const std::string id = dialog_id(i);
    if (event.id == id + "-backdrop") {
      // Beneath the top one only the top dialog's backdrop can be clicked.
      if (i == top && frame_of(*open, top).outside_closes) close_at(top);
      return true;
    }
    if (event.id == id + "-close") {
      // Asked of a fresh frame, so a click on a button that has gone since it was drawn closes
      // nothing.
      if (i == top && frame_of(*open, top).close_button) close_at(top);
      return true;
    }
  }
  const std::string top_id = dialog_id(top);
  if (open->alert && (event.id == top_id + "-ok" || event.id == top_id + "-cancel")) {
    close_at(top);
    if (event.id == top_id + "-ok" && open->alert->on_ok) open->alert->on_ok();
    return true;
  }
  return false;
}

}  // namespace tarnel::app::ui
