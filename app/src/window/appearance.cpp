#include "app/window/appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace tarnel::app::window {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

void apply(GVariant* value) {
  // The portal wraps the value in one or two variants, by its version.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    if (auto dark = prefers_dark(g_variant_get_uint32(inner))) {
      if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
      }
    }
  }
  g_variant_unref(inner);
}

void changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer) {
  const char* space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::string_view(space) == kNamespace && std::string_view(key) == kKey) apply(value);
  g_variant_unref(value);
}

// Whether a session bus is there to ask, without starting one: asking
// GIO for a bus that is not there may launch one that outlives us.
bool have_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  gchar* socket = g_build_filename(runtime, "bus", nullptr);
  const bool there = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return there;
}

}  // namespace

std::optional<bool> prefers_dark(std::uint32_t color_scheme) {
  if (color_scheme == 1) return true;
  if (color_scheme == 2) return false;
  return std::nullopt;
}

void follow_desktop() {
  if (!have_session_bus()) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return;
  }
  // The bus going away ends the following, not the program.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Listening first: a change between the reading and its answer is heard.
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath, kNamespace,
                                     G_DBUS_SIGNAL_FLAGS_NONE, changed, nullptr, nullptr);
  // "Read" answers on every version of the portal (a variant in a
  // variant). Asked before the first frame, so that a dark desktop never
  // shows a light window; a portal that is not there answers at once.
  GVariant* answer = g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, "Read",
                                                 g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (answer) {
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    apply(value);
    g_variant_unref(value);
    g_variant_unref(answer);
  } else {
    g_error_free(error);
  }
  // The connection lives as long as the program, as the following does.
}

std::vector<std::string> invitation_lines(const std::vector<std::string>& said, Invited how) {
  std::vector<std::string> kept;
  for (const auto& line : said) {
    const bool joining = how == Invited::Moved && line.find("tarnel join") != std::string::npos;
    if (joining || line.find("tarnel invite") != std::string::npos) continue;
    kept.push_back(line);
  }
  return kept;
}

}  // namespace tarnel::app::window
