#pragma once
// The window's place through X: GTK 4 neither sets nor tells where a
// window is. Kept apart because Xlib's macros clash with ordinary names.

#include <functional>
#include <optional>

#include "app/frame/frame.h"

typedef struct _GtkWindow GtkWindow;

namespace tarnel::app::window::x11 {

class Place {
 public:
  // None when the window is not on an X display.
  static std::optional<Place> of(GtkWindow* window);

  unsigned long id() const { return id_; }
  void move_to(int x, int y) const;
  void resize_to(int width, int height) const;
  // The window's bounds on the screen now.
  std::optional<frame::Bounds> bounds() const;
  // Calls `changed` with the new size after each move or resize. The
  // place must outlive the watch.
  void watch(std::function<void(int width, int height)> changed);
  void watch_fired(int width, int height) const {
    if (changed_) changed_(width, height);
  }

 private:
  Place(void* display, unsigned long id) : display_(display), id_(id) {}
  void* display_;
  unsigned long id_;
  std::function<void(int, int)> changed_;
};

}  // namespace tarnel::app::window::x11
