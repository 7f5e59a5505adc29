/*
 * Turns a game-relative path into something a file manager can show, and hands paths, web
 * addresses and text to the desktop through GIO and GTK. `shown` only works out a path and whether
 * to select or open it; `reveal` and `open_folder` carry that out. The calls that launch something
 * tell whether it worked, and `reveal` falls back on `open_folder`.
 */
#include "app/window/desktop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

#include "app/window/inside.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;

std::optional<Shown> shown(const fs::path& game, std::string_view relative) {
  // The name may come from another computer: one that leaves the game,
  // by ".." or through a link, shows nothing.
  const auto wanted = inside(game, relative);
  if (!wanted) return std::nullopt;
  std::error_code error;
  // Looks at the link itself rather than its target, so a link whose target is gone still counts
  // as there.
  if (fs::exists(fs::symlink_status(*wanted, error))) return Shown{*wanted, true};
  // A deleted file: its nearest folder that is still there.
  for (fs::path folder = wanted->parent_path(); folder_inside(game, folder); folder = folder.parent_path()) {
    if (fs::is_directory(folder, error)) return Shown{folder, false};
    // A root is its own parent, so going up has to stop there.
    if (folder == folder.parent_path()) break;
  }
  return std::nullopt;
}

bool open_folder(const fs::path& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  const bool opened = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  g_object_unref(file);
  return opened;
}

bool open_web_address(std::string_view address) {
  if (!address.starts_with("https://") && !address.starts_with("http://")) return false;
  const std::string owned(address);
  return g_app_info_launch_default_for_uri(owned.c_str(), nullptr, nullptr);
}

bool reveal(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    // The "^as" format reads the array up to its null pointer, so that last entry must stay.
    const char* uris[] = {uri, nullptr};
    // Blocks for at most 5000 ms; no answer counts as not shown and leads to the fallback below.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    shown = answer != nullptr;
    if (answer) g_variant_unref(answer);
    g_object_unref(bus);
  }
  g_free(uri);
  return shown || open_folder(path.parent_path());
}

void copy_text(std::string_view text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  const std::string owned(text);
  gdk_clipboard_set_text(gdk_display_get_clipboard(display), owned.c_str());
}

}  // namespace tarnel::app::window
