/*
 * Reads and sets a window's place by its X id. Place::of finds the display and id that the other
 * methods then use. Watching hooks into GDK's own event stream, where on_xevent picks out this
 * window's changes and passes the new size on.
 */
#include "app/window/x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace tarnel::app::window::x11 {

// The surface is null until the window is realized, so call this after that.
std::optional<Place> Place::of(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(GDK_X11_DISPLAY(gdk_surface_get_display(surface)));
  return Place(display, gdk_x11_surface_get_xid(surface));
}

void Place::move_to(int x, int y) const {
  auto* display = static_cast<Display*>(display_);
  XSizeHints hints{};
  // XSetWMNormalHints replaces all the hints at once, so the minimum size must be given again
  // along with the position.
  hints.flags = USPosition | PMinSize;
  hints.x = x;
  hints.y = y;
  hints.min_width = static_cast<int>(frame::min_width);
  hints.min_height = static_cast<int>(frame::min_height);
  XSetWMNormalHints(display, id_, &hints);
  XMoveWindow(display, id_, x, y);
}

void Place::resize_to(int width, int height) const {
  XResizeWindow(static_cast<Display*>(display_), id_, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

std::optional<frame::Bounds> Place::bounds() const {
  auto* display = static_cast<Display*>(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, id_, &attributes)) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent, which may be the window manager's
  // frame, so the corner is translated to the root window.
  XTranslateCoordinates(display, id_, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return frame::Bounds{static_cast<float>(x), static_cast<float>(y), static_cast<float>(attributes.width),
                       static_cast<float>(attributes.height)};
}

namespace {

gboolean on_xevent(GdkX11Display*, XEvent* event, gpointer data) {
  auto* place = static_cast<Place*>(data);
  if (event->type == ConfigureNotify && event->xconfigure.window == place->id()) {
    place->watch_fired(event->xconfigure.width, event->xconfigure.height);
  }
  return FALSE;
}

}  // namespace

// The signal keeps this object's address, so the place must not be moved after the call.
void Place::watch(std::function<void(int width, int height)> changed) {
  changed_ = std::move(changed);
  auto* display = static_cast<Display*>(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, id_, &attributes)) {
    // XSelectInput replaces this client's mask; without the old bits GDK would lose its events.
    XSelectInput(display, id_, attributes.your_event_mask | StructureNotifyMask);
  }
  g_signal_connect(gdk_x11_lookup_xdisplay(display), "xevent", G_CALLBACK(on_xevent), this);
}

}  // namespace tarnel::app::window::x11
