#include "app/page/page.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>

#include "app/ui/image.h"

#include "app/look/look.h"
#include "app/page_gen/page_script.inc"

namespace tarnel::app::page {

namespace {

// Nothing may load but the window's own pictures and the icons its style
// sheet carries within itself: no script, style, other
// picture, frame, font or connection. The script and the style sheet come
// in as the user content of the view, which the policy does not govern.
constexpr const char* policy =
    "default-src 'none'; script-src 'none'; style-src 'none'; img-src tarnel-preview: data:; "
    "connect-src 'none'; frame-src 'none'; font-src 'none'; form-action 'none'; base-uri 'none'";

// The address the document is loaded as; nothing is ever fetched from it.
constexpr const char* page_address = "about:blank";

constexpr const char* images_key = "tarnel-page-images";

GQuark image_error() { return g_quark_from_static_string("tarnel-page-image"); }

void refuse_image(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(image_error(), 1, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Every picture the page asks for: only a number the window's store holds,
// and only for a page of this program.
void on_image_request(WebKitURISchemeRequest* request, gpointer) {
  const char* address = webkit_uri_scheme_request_get_uri(request);
  const auto name = image_name_of(address ? address : "");
  if (!name) return refuse_image(request, "not a picture's address");
  WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
  auto* images = web ? static_cast<Images*>(g_object_get_data(G_OBJECT(web), images_key)) : nullptr;
  std::optional<std::string> png = images && *images ? (*images)(*name) : std::nullopt;
  if (!png) return refuse_image(request, "no such picture");
  GBytes* bytes = g_bytes_new(png->data(), png->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(png->size()));
  webkit_uri_scheme_response_set_content_type(response, "image/png");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A scheme is registered once for the life of its context.
void register_image_scheme() {
  static const bool registered = [] {
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), kImageScheme, on_image_request, nullptr,
                                           nullptr);
    return true;
  }();
  (void)registered;
}

}  // namespace

std::optional<std::string> image_name_of(std::string_view address) {
  const std::string prefix = std::string(kImageScheme) + ":///";
  if (!address.starts_with(prefix)) return std::nullopt;
  const std::string_view name = address.substr(prefix.size());
  if (!ui::is_image_name(name)) return std::nullopt;
  return std::string(name);
}

const std::string& document_html() {
  static const std::string html = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\">") +
                                  "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">" +
                                  "<title>Tarnel</title></head><body><div id=\"mount\"></div></body></html>";
  return html;
}

const std::string& page_script() {
  static const std::string script(page_script_text);
  return script;
}

struct Page::Impl {
  Impl(ui::View& v, std::function<void(std::string)> p, Images i)
      : view(v), on_probe(std::move(p)), images(std::move(i)) {}
  ui::View& view;
  std::function<void(std::string)> on_probe;
  Images images;
  ui::Screen screen;
  WebKitWebView* web = nullptr;
  // Cancelled when the page goes, so late answers find nothing to touch.
  GCancellable* cancellable = g_cancellable_new();
  guint idle = 0;
  bool loaded = false;
  bool frame_asked = false;
  int in_flight = 0;
  bool dialog_open = false;  // as the last frame applied left the page

  void frame() {
    frame_asked = false;
    if (!loaded) {
      frame_asked = true;
      return;
    }
    auto patches = screen.show(view.render());
    if (!patches) {
      g_warning("a frame with repeated element ids was not shown");
      return;
    }
    if (patches->empty()) return;
    send(ui::to_json(*patches).to_string());
  }

  void send(const std::string& json) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "patches", "s", json.c_str());
    GVariant* args = g_variant_dict_end(&arguments);
    ++in_flight;
    webkit_web_view_call_async_javascript_function(web, "return tarnel.apply(patches);", -1, args, nullptr, nullptr,
                                                   cancellable, on_applied, this);
  }

  static void on_applied(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<Impl*>(data);
    --self->in_flight;
    if (error) {
      g_warning("the page could not apply a frame: %s", error->message);
      g_error_free(error);
      // Start over from an empty page rather than patch a page whose state
      // is no longer known.
      self->reload();
      return;
    }
    self->cover_tooltip(value);
    g_object_unref(value);
    if (self->on_probe) self->probe();
  }

  // A tooltip already drawn stays up until the pointer moves, whatever
  // opens over it meanwhile; as a dialog opens, the tooltip of what it now
  // covers is taken down.
  void cover_tooltip(JSCValue* applied) {
    bool open = false;
    if (jsc_value_is_object(applied)) {
      JSCValue* dialog = jsc_value_object_get_property(applied, "dialog");
      open = jsc_value_to_boolean(dialog);
      g_object_unref(dialog);
    }
    if (open && !dialog_open) gtk_widget_set_tooltip_text(GTK_WIDGET(web), nullptr);
    dialog_open = open;
  }

  void probe() {
    webkit_web_view_call_async_javascript_function(web, "return tarnel.probe();", -1, nullptr, nullptr, nullptr,
                                                   cancellable, on_probed, this);
  }

  static void on_probed(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<Impl*>(data);
    char* text = jsc_value_to_string(value);
    self->on_probe(text ? text : "");
    g_free(text);
    g_object_unref(value);
  }

  void reload() {
    loaded = false;
    dialog_open = false;
    screen.forget();
    frame_asked = true;
    webkit_web_view_load_html(web, document_html().c_str(), page_address);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    self->loaded = true;
    self->screen.forget();
    self->frame();
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      // Only the application's own loading of its document.
      if (!self->loaded && uri && std::string_view(uri) == page_address &&
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // handled: no menu
  }

  static void on_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    char* text = jsc_value_to_string(value);
    auto event = ui::read_event(text ? text : "");
    g_free(text);
    if (!event) return;
    self->view.handle(*event);
    // A new width moves what is drawn even when the view draws nothing new:
    // whoever watches the page hears where everything went.
    if (event->type == ui::Event::Type::Resize && self->on_probe) self->probe();
  }

  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<Impl*>(data)->reload();
  }
};

Page::Page(ui::View& view, std::function<void(std::string)> on_probe, Images images)
    : impl_(new Impl(view, std::move(on_probe), std::move(images))) {
  register_image_scheme();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  WebKitUserStyleSheet* style =
      webkit_user_style_sheet_new(look::style_sheet().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, style);
  webkit_user_style_sheet_unref(style);
  webkit_user_content_manager_register_script_message_handler(content, "tarnel", nullptr);
  g_signal_connect(content, "script-message-received::tarnel", G_CALLBACK(Impl::on_message), impl_);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);

  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  impl_->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(session);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_ref_sink(impl_->web);
  g_object_set_data(G_OBJECT(impl_->web), images_key, &impl_->images);

  g_signal_connect(impl_->web, "load-changed", G_CALLBACK(Impl::on_load_changed), impl_);
  g_signal_connect(impl_->web, "decide-policy", G_CALLBACK(Impl::on_decide_policy), impl_);
  g_signal_connect(impl_->web, "context-menu", G_CALLBACK(Impl::on_context_menu), impl_);
  g_signal_connect(impl_->web, "web-process-terminated", G_CALLBACK(Impl::on_web_process_gone), impl_);
  impl_->reload();
}

Page::~Page() {
  g_cancellable_cancel(impl_->cancellable);
  g_object_unref(impl_->cancellable);
  if (impl_->idle) g_source_remove(impl_->idle);
  g_signal_handlers_disconnect_by_data(impl_->web, impl_);
  g_object_set_data(G_OBJECT(impl_->web), images_key, nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(impl_->web);
  g_signal_handlers_disconnect_by_data(content, impl_);
  g_object_unref(impl_->web);
  delete impl_;
}

GtkWidget* Page::widget() const { return GTK_WIDGET(impl_->web); }

void Page::refresh() {
  if (impl_->frame_asked) return;
  impl_->frame_asked = true;
  // One frame for any number of changes made in one turn of the loop. Its
  // turn comes before the window's own painting: at the plain idle
  // priority it waited behind every repaint, and a page that animates (the
  // spinner of a start) is repainted without pause where painting is slow,
  // so the start's result could wait minutes to be shown.
  impl_->idle = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->idle = 0;
        self->frame();
        return G_SOURCE_REMOVE;
      },
      impl_, nullptr);
}

bool Page::ready() const { return impl_->loaded && !impl_->frame_asked && impl_->in_flight == 0; }

}  // namespace tarnel::app::page
