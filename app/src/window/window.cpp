#include "app/window/window.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/config/config.h"
#include "app/frame/frame.h"
#include "app/games/games.h"
#include "app/icon/icon.h"
#include "app/mute/mute.h"
#include "app/page/page.h"
#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/ui/main_loop.h"
#include "app/window/appearance.h"
#include "app/window/companion.h"
#include "app/window/desktop.h"
#include "app/window/notify.h"
#include "app/window/x11.h"
#include "json/json.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;

namespace {

constexpr const char* application_id = "game.tarnel.Tarnel";
constexpr ui::Millis save_delay{500};

// Everything the one main window holds, on the UI thread.
struct Shell {
  frame::Frame frame;
  games::Games games;
  mute::Mute mute;
  std::optional<fs::path> folder;
  ui::GlibLoop loop;
  ui::SteadyClock clock{loop};
  ui::Timer pending_save;
  ui::PoolExecutor executor{loop, 2};
  // The bounds a maximized or full-screen window returns to.
  frame::Bounds windowed_bounds;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Companion> companion;
  std::unique_ptr<page::Page> page;
  GtkWindow* window = nullptr;
  std::optional<x11::Place> place;
  // Until GTK has given the window its first full size, the sizes X tells
  // of are GTK's own steps, not the person's.
  bool settled = false;
  std::optional<fs::path> probe_path;
  std::string last_probe;
  // The person chose to quit while work ran: nothing waits for it.
  bool cut_short = false;
};

std::vector<frame::Bounds> displays(GdkDisplay* display) {
  std::vector<frame::Bounds> out;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    out.push_back({static_cast<float>(area.x), static_cast<float>(area.y), static_cast<float>(area.width),
                   static_cast<float>(area.height)});
    g_object_unref(monitor);
  }
  return out;
}

std::optional<frame::Bounds> current_bounds(Shell& shell) {
  if (!shell.place) return std::nullopt;
  return shell.place->bounds();
}

std::optional<frame::Bounds> display_of(Shell& shell, const frame::Bounds& bounds) {
  for (const auto& display : displays(gtk_widget_get_display(GTK_WIDGET(shell.window)))) {
    const float cx = bounds.x + bounds.width / 2;
    const float cy = bounds.y + bounds.height / 2;
    if (cx >= display.x && cx < display.x + display.width && cy >= display.y && cy < display.y + display.height) {
      return display;
    }
  }
  return std::nullopt;
}

void write_probe(Shell& shell) {
  if (!shell.probe_path || shell.last_probe.empty()) return;
  Json probe = Json::obj({{"page", Json::str(shell.last_probe)}});
  if (auto bounds = current_bounds(shell)) {
    auto number = [](float value) { return Json::number(std::to_string(static_cast<long long>(value))); };
    probe.set("window", Json::array({number(bounds->x), number(bounds->y), number(bounds->width), number(bounds->height)}));
    probe.set("xid", Json::number(std::to_string(shell.place->id())));
  }
  fs::path temporary = *shell.probe_path;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << probe.to_string() << "\n";
  }
  std::error_code ignored;
  fs::rename(temporary, *shell.probe_path, ignored);
}

// The frame saver: every change of place or size is noted; the first one
// since the last save starts the one save, 500 ms later.
void bounds_changed(Shell& shell) {
  auto bounds = current_bounds(shell);
  if (!bounds) return;
  frame::State state = frame::State::Windowed;
  if (gtk_window_is_fullscreen(shell.window)) {
    state = frame::State::Fullscreen;
  } else if (gtk_window_is_maximized(shell.window)) {
    state = frame::State::Maximized;
  } else {
    shell.windowed_bounds = *bounds;
  }
  const frame::Standing reported{state, state == frame::State::Windowed ? *bounds : shell.windowed_bounds};
  const frame::Standing standing = frame::standing(reported, *bounds, display_of(shell, *bounds));
  if (shell.frame.note(standing)) {
    shell.pending_save = shell.clock.after(save_delay, [&shell] { shell.frame.save(); });
  }
  write_probe(shell);
}

void place_window(Shell& shell, const frame::Standing& standing) {
  shell.place = x11::Place::of(shell.window);
  if (!shell.place) return;
  shell.place->move_to(static_cast<int>(standing.bounds.x), static_cast<int>(standing.bounds.y));
  shell.place->watch([&shell](int width, int height) {
    const bool below = width < frame::min_width || height < frame::min_height;
    if (!shell.settled) {
      if (below) return;
      shell.settled = true;
    }
    // Below the least size (a resize by another program): back to it.
    if (below) {
      shell.place->resize_to(std::max(width, static_cast<int>(frame::min_width)),
                             std::max(height, static_cast<int>(frame::min_height)));
    }
    bounds_changed(shell);
  });
}

void pick_folder(Shell& shell) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, shell.window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                              nullptr, nullptr);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     auto& shell = *static_cast<Shell*>(data);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                       if (char* path = file ? g_file_get_path(file) : nullptr) {
                         shell.companion->switch_to(fs::path(path));
                         g_free(path);
                       }
                       if (file) g_object_unref(file);
                     }
                     g_object_unref(dialog);
                   }),
                   &shell);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The views' folder question: folders only, one choice, the prompt as the
// picker's title; the answer (none when cancelled) goes to `chosen`.
void choose_folder(Shell& shell, const std::string& prompt,
                   std::function<void(std::optional<fs::path>)> chosen) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(prompt.c_str(), shell.window,
                                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  using Chosen = std::function<void(std::optional<fs::path>)>;
  g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                          std::optional<fs::path> folder;
                          if (response == GTK_RESPONSE_ACCEPT) {
                            GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                            if (char* path = file ? g_file_get_path(file) : nullptr) {
                              folder = fs::path(path);
                              g_free(path);
                            }
                            if (file) g_object_unref(file);
                          }
                          (*static_cast<Chosen*>(data))(std::move(folder));
                          g_object_unref(dialog);
                        }),
                        new Chosen(std::move(chosen)),
                        +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Files to hold: files only, several at once; nothing when cancelled.
void choose_files(Shell& shell, const std::string& prompt, std::function<void(std::vector<fs::path>)> chosen) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(prompt.c_str(), shell.window, GTK_FILE_CHOOSER_ACTION_OPEN, prompt.c_str(), nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  using Chosen = std::function<void(std::vector<fs::path>)>;
  g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                          std::vector<fs::path> files;
                          if (response == GTK_RESPONSE_ACCEPT) {
                            GListModel* list = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                            for (guint i = 0; list && i < g_list_model_get_n_items(list); ++i) {
                              auto* file = static_cast<GFile*>(g_list_model_get_item(list, i));
                              if (char* path = file ? g_file_get_path(file) : nullptr) {
                                files.emplace_back(path);
                                g_free(path);
                              }
                              if (file) g_object_unref(file);
                            }
                            if (list) g_object_unref(list);
                          }
                          if (!files.empty()) (*static_cast<Chosen*>(data))(std::move(files));
                          g_object_unref(dialog);
                        }),
                        new Chosen(std::move(chosen)),
                        +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void activate(GtkApplication* app, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.window) {
    gtk_window_present(shell.window);
    return;
  }
  shell.mute = mute::Mute::kept_in(config::config_file("notifications"));
  const frame::Standing standing = frame::opening(shell.frame.current(), displays(gdk_display_get_default()));
  shell.windowed_bounds = standing.bounds;
  shell.frame.opened(standing);

  icon::show_in_dock();
  // A click on one of the window's notifications brings the window forward.
  shell.notifier = Notifier::on_session_bus([&shell] {
    if (shell.window) gtk_window_present(shell.window);
  });
  // Before the page is made, so it opens in the desktop's appearance.
  follow_desktop();
  shell.window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(shell.window, "Tarnel");
  gtk_window_set_default_size(shell.window, static_cast<int>(standing.bounds.width),
                              static_cast<int>(standing.bounds.height));

  shell.companion = std::make_unique<Companion>(
      shell.folder, std::move(shell.games),
      Companion::Hooks{.redraw =
                           [&shell] {
                             // The view may change while it is made, before the page exists.
                             if (shell.page) shell.page->refresh();
                           },
                       .pick_folder = [&shell] { pick_folder(shell); },
                       .quit = [app] { g_application_quit(G_APPLICATION(app)); },
                       .title = [&shell](const std::string& title) {
                         if (shell.window) gtk_window_set_title(shell.window, title.c_str());
                       },
                       .front = [&shell] { gtk_window_present(shell.window); },
                       .show_path =
                           [](const fs::path& path, bool selected) {
                             if (selected) {
                               reveal(path);
                             } else {
                               open_folder(path);
                             }
                           },
                       .copy = [](std::string_view text) { copy_text(text); },
                       .notify =
                           [&shell](const std::vector<Notice>& notices) {
                             if (shell.notifier) shell.notifier->post(notices);
                           },
                       .muted = [&shell] { return shell.mute.muted; },
                       // Nothing asks again: quitting passes the window's close request by.
                       .leave =
                           [&shell, app] {
                             shell.cut_short = true;
                             g_application_quit(G_APPLICATION(app));
                           },
                       .open_address = [](const std::string& address) { return open_web_address(address); },
                       .choose_files =
                           [&shell](std::string prompt, std::function<void(std::vector<fs::path>)> chosen) {
                             choose_files(shell, prompt, std::move(chosen));
                           },
                       .choose_folder =
                           [&shell](std::string prompt, std::function<void(std::optional<fs::path>)> chosen) {
                             choose_folder(shell, prompt, std::move(chosen));
                           }},
      Services{.executor = shell.executor,
               .clock = shell.clock,
               .mute = &shell.mute,
               .set_up = views::setup::Calls{},
               .previews = &worker_preview_cache});
  gtk_window_set_title(shell.window, shell.companion->title().c_str());
  // Coming back to the window is when the person expects it to be current.
  g_signal_connect(shell.window, "notify::is-active", G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer data) {
                     auto& shell = *static_cast<Shell*>(data);
                     if (gtk_window_is_active(GTK_WINDOW(window)) && shell.companion) shell.companion->became_active();
                   }),
                   &shell);
  // A close asked while a save runs leaves the window open.
  g_signal_connect(shell.window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     auto& shell = *static_cast<Shell*>(data);
                     return shell.companion->may_close() ? FALSE : TRUE;
                   }),
                   &shell);
  std::function<void(std::string)> on_probe;
  if (shell.probe_path) {
    on_probe = [&shell](std::string text) {
      shell.last_probe = std::move(text);
      write_probe(shell);
    };
  }
  shell.page = std::make_unique<page::Page>(
      *shell.companion, std::move(on_probe),
      [&shell](std::string_view name) { return shell.companion->image_png(name); });
  GtkWidget* view = shell.page->widget();
  gtk_widget_set_size_request(view, static_cast<int>(frame::min_width), static_cast<int>(frame::min_height));
  gtk_window_set_child(shell.window, view);
  gtk_widget_realize(GTK_WIDGET(shell.window));
  place_window(shell, standing);
  if (standing.state == frame::State::Maximized) gtk_window_maximize(shell.window);
  if (standing.state == frame::State::Fullscreen) gtk_window_fullscreen(shell.window);
  gtk_window_present(shell.window);
  shell.page->refresh();
}

// The quit handler: the latest place is kept even when its save was
// still waiting.
void shutdown(GtkApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.pending_save.cancel();
  shell.frame.save();
  shell.page.reset();
  shell.notifier.reset();
}

}  // namespace

std::optional<fs::path> chosen_folder(const std::optional<fs::path>& argument, const std::optional<fs::path>& last) {
  std::error_code error;
  if (argument && !argument->empty() && fs::is_directory(*argument, error)) return argument;
  return last;
}

int open(const std::optional<fs::path>& argument) {
  // Window places can only be set and read through X (XWayland on Wayland).
  gdk_set_allowed_backends("x11,*");
  // The page draws itself; GTK's GL renderer only adds start-up time and
  // about 100 MB when it falls back to software, as it does without a GPU.
  // A user's own choice of renderer stays.
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  Shell shell;
  shell.games = games::Games::kept_in(config::config_file("game-folder"));
  shell.frame = frame::Frame::kept_in(config::config_file("window"));
  shell.folder = chosen_folder(argument, shell.games.last());
  if (const char* probe = std::getenv("TARNEL_APP_PROBE"); probe && *probe) shell.probe_path = fs::path(probe);

  GtkApplication* app = gtk_application_new(application_id, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), &shell);
  g_signal_connect(app, "shutdown", G_CALLBACK(shutdown), &shell);
  // The one argument is ours, never GTK's.
  char* argv0 = const_cast<char*>("tarnel-app");
  const int status = g_application_run(G_APPLICATION(app), 1, &argv0);
  // The frame is saved by now. Work still running would hold the pool's
  // threads, and the program with them, until it ended: the program ends
  // here instead, and the programs that work started finish on their own.
  if (shell.cut_short) std::_Exit(status);
  g_object_unref(app);
  return status;
}

}  // namespace tarnel::app::window
