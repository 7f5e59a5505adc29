/*
 * Sends notices to the desktop's notification service over D-Bus and hears of clicks through a
 * signal. Construction asks for the service's capabilities, and posted notices wait for that
 * answer because it decides whether body text is escaped. For each notice id at most one Notify
 * call is under way; the number it returns lets the next notice replace the last and lets a click
 * be recognised. Answers reach the notifier through a weak pointer, so one that comes after its
 * destruction is dropped.
 */
#include "app/window/notify.h"

#include <string>

namespace tarnel::app::window {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

using Self = std::weak_ptr<Notifier*>;

// What the answers of the service's calls need: the notifier, if still
// there, and what the call was about.
struct Call {
  Self self;
  std::string id;
};

}  // namespace

std::unique_ptr<Notifier> Notifier::on_session_bus(std::function<void()> clicked) {
  // Only a bus the session already has: asking GLib for one without it
  // would start a bus of its own through X, which outlives the window.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const bool known = (address && *address) ||
                     (runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS));
  if (!known) return nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  auto notifier = on(bus, std::move(clicked));
  // The constructor took a reference of its own; this gives back the one from g_bus_get_sync.
  g_object_unref(bus);
  return notifier;
}

std::unique_ptr<Notifier> Notifier::on(GDBusConnection* bus, std::function<void()> clicked) {
  if (!bus) return nullptr;
  return std::unique_ptr<Notifier>(new Notifier(bus, std::move(clicked)));
}

Notifier::Notifier(GDBusConnection* bus, std::function<void()> clicked)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), clicked_(std::move(clicked)), self_(std::make_shared<Notifier*>(this)) {
  // No sender is named, so the signal also arrives for other programs' notices. The callback gets
  // a plain pointer to this object, which is why the destructor has to unsubscribe.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
        // g_variant_get needs a value that fits its format, so other shapes are turned away first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 number = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &number, &action);
        static_cast<Notifier*>(data)->invoked(number, action);
      },
      this, nullptr);
  // The callback takes ownership and frees this, whether the call succeeds, fails or times out.
  auto* call = new Call{self_, {}};
  g_dbus_connection_call(
      bus_, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        // Stays false when the call fails, so the waiting notices still go out, with their bodies
        // unescaped.
        bool markup = false;
        if (answer) {
          GVariantIter* capabilities = nullptr;
          g_variant_get(answer, "(as)", &capabilities);
          const char* capability = nullptr;
          while (g_variant_iter_next(capabilities, "&s", &capability)) {
            if (std::string_view(capability) == "body-markup") markup = true;
          }
          g_variant_iter_free(capabilities);
          g_variant_unref(answer);
        }
        if (auto self = call->self.lock()) (*self)->learned_capabilities(markup);
      },
      call);
}

Notifier::~Notifier() {
  // Expires the weak pointers, so that answers still under way free their Call and do nothing
  // more.
  self_.reset();
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

std::string Notifier::body_for(const std::string& body, bool markup) {
  if (!markup) return body;
  char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

void Notifier::post(const std::vector<Notice>& notices) {
  for (const auto& notice : notices) {
    // Asks whether the answer is known, not what it was: a known false also sends at once.
    if (markup_) {
      send(notice);
    } else {
      waiting_.push_back(notice);
    }
  }
}

void Notifier::learned_capabilities(bool markup) {
  // Must be set before the loop, since send dereferences it.
  markup_ = markup;
  for (const auto& notice : std::exchange(waiting_, {})) send(notice);
}

void Notifier::send(const Notice& notice) {
  // The call under way has no number yet, so there is nothing to replace. The notice is parked,
  // and a later one overwrites it: of A, B and C posted quickly under one id, A is sent, B is
  // dropped and C follows once A is answered.
  if (auto in_flight = unnumbered_.find(notice.id); in_flight != unnumbered_.end()) {
    in_flight->second = notice;
    return;
  }
  unnumbered_.emplace(notice.id, std::nullopt);
  const auto replaced = numbers_.find(notice.id);
  const guint32 replaces = replaced == numbers_.end() ? 0 : replaced->second;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Show");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("game.tarnel.Tarnel"));
  const std::string body = body_for(notice.body, *markup_);
  // g_variant_new uses up both builders and the call takes over the floating arguments, so nothing
  // is freed here.
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", "Tarnel", replaces, "", notice.title.c_str(), body.c_str(),
                                      &actions, &hints, -1);
  auto* call = new Call{self_, notice.id};
  g_dbus_connection_call(
      bus_, kService, kPath, kInterface, "Notify", arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        std::optional<std::uint32_t> number;
        if (answer) {
          guint32 given = 0;
          g_variant_get(answer, "(u)", &given);
          g_variant_unref(answer);
          number = given;
        }
        if (auto self = call->self.lock()) (*self)->shown(call->id, number);
      },
      call);
}

void Notifier::shown(const std::string& id, std::optional<std::uint32_t> number) {
  if (number) {
    numbers_[id] = *number;
    ours_.insert(*number);
  }
  auto in_flight = unnumbered_.find(id);
  if (in_flight == unnumbered_.end()) return;
  // Moved out before the erase destroys it. The erase must come before send, which would otherwise
  // find the id in flight and park the notice again. A failed call comes through here too, so a
  // parked notice is still sent.
  std::optional<Notice> next = std::move(in_flight->second);
  unnumbered_.erase(in_flight);
  if (next) send(*next);
}

void Notifier::invoked(std::uint32_t number, const std::string& action) {
  // Other programs' notices raise the same signal.
  if (action != "default" || !ours_.contains(number)) return;
  if (clicked_) clicked_();
}

}  // namespace tarnel::app::window
