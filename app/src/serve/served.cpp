#include "app/serve/served.h"

#include <glib.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/games/games.h"
#include "app/look/look.h"
#include "app/page/page.h"
#include "app/serve/seams.h"
#include "app/serve/server.h"
#include "app/serve/set_up.h"
#include "app/serve_gen/served_page.inc"
#include "app/ui/main_loop.h"
#include "app/ui/pool.h"
#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/ui/image.h"
#include "app/window/companion.h"
#include "app/window/window.h"
#include "json/json.h"

namespace tarnel::app::serve {

namespace {

// Only the page's own files, from the server that served it; nothing else
// loads, and the page cannot be framed, sent elsewhere or submitted. Of
// pictures only the window's own, by their route on the host the page was
// asked from (which the server has checked is its own), and the icons its
// style sheet carries within itself: no other picture is ever asked for.
std::string policy(const Request& request) {
  const std::string* host = request.header("host");
  const std::string pictures = host ? "http://" + *host + image_route : std::string("'none'");
  return "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src " +
         pictures +
         " data:; font-src 'none'; frame-src 'none'; frame-ancestors 'none'; form-action 'none'; "
         "base-uri 'none'";
}

std::string document(const std::string& token) {
  const std::string q = "?token=" + token;
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tarnel</title>"
         "<link rel=\"stylesheet\" href=\"/page.css" + q + "\"></head>"
         "<body><div id=\"mount\"></div>"
         "<script src=\"/served.js" + q + "\"></script><script src=\"/page.js" + q + "\"></script></body></html>";
}

// The folder the picker answers with, as the test chose it; none (the
// person cancelled) when the test chose nothing.
std::optional<std::filesystem::path> picked_folder() {
  const char* value = std::getenv(pick_variable);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

std::vector<std::filesystem::path> picked_files() {
  std::vector<std::filesystem::path> files;
  const char* value = std::getenv(pick_files_variable);
  if (!value) return files;
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (end > 0) files.emplace_back(std::string(rest.substr(0, end)));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return files;
}

Response patches(ui::View& view, ui::Screen& screen) {
  auto shown = screen.show(view.render());
  if (!shown) return Response{500, "text/plain; charset=utf-8", "repeated element ids", {}};
  return Response{200, "application/json", ui::to_json(*shown).to_string(), {}};
}

// A picture of the window's store by its number, as the page's image
// elements name it; never a path.
Response image(const page::Images& images, std::string_view path) {
  const auto name = image_route_name(path);
  std::optional<std::string> png = name && images ? images(*name) : std::nullopt;
  if (!png) return Response{404, "text/plain; charset=utf-8", "no such picture", {}};
  return Response{200, "image/png", std::move(*png), {}};
}

Response route(ui::View& view, ui::Screen& screen, const Seams& seams, const page::Images& images,
               const std::string& token, const Request& request) {
  const bool get = request.method == "GET";
  if (request.path == "/event") {
    if (request.method != "POST") return Response{405, "text/plain; charset=utf-8", "POST only", {}};
    auto event = ui::read_event(request.body);
    if (!event) return Response{400, "text/plain; charset=utf-8", "not an event", {}};
    view.handle(*event);
    return patches(view, screen);
  }
  if (!get) return Response{405, "text/plain; charset=utf-8", "GET only", {}};
  if (request.path == "/") return Response{200, "text/html; charset=utf-8", document(token), policy(request)};
  if (request.path == "/page.css") return Response{200, "text/css; charset=utf-8", look::style_sheet(), {}};
  if (request.path == "/page.js") return Response{200, "text/javascript; charset=utf-8", page::page_script(), {}};
  if (request.path == "/served.js") return Response{200, "text/javascript; charset=utf-8", served_page_text, {}};
  // What changed since the page's last frame or patches: work that ended
  // on the pool changes the view with no event from the page.
  if (request.path == "/patches") return patches(view, screen);
  if (request.path.starts_with(image_route)) return image(images, request.path);
  if (request.path == "/seams") return Response{200, "application/json", seams.to_json(), {}};
  if (request.path == "/frame") {
    // A page loaded (again) holds nothing yet: the whole tree.
    screen.forget();
    return patches(view, screen);
  }
  return Response{404, "text/plain; charset=utf-8", "not here", {}};
}

}  // namespace

std::optional<std::string> image_route_name(std::string_view path) {
  if (!path.starts_with(image_route)) return std::nullopt;
  const std::string_view name = path.substr(std::string_view(image_route).size());
  if (!ui::is_image_name(name)) return std::nullopt;
  return std::string(name);
}

bool wanted() {
  const char* value = std::getenv(serve_variable);
  return value && *value;
}

int run(const std::optional<std::filesystem::path>& argument) {
  auto games = games::Games::kept_in(config::config_file("game-folder"));
  auto folder = window::chosen_folder(argument, games.last());
  // Before the pool: the set-up panel's background work records here.
  Seams seams;
  ui::GlibLoop loop;
  ui::PoolExecutor executor{loop, 2};
  ui::SteadyClock clock{loop};
  GMainLoop* main = g_main_loop_new(nullptr, FALSE);
  window::Companion view(
      std::move(folder), std::move(games),
      window::Companion::Hooks{
          .redraw = {},
          .pick_folder = {},
          .quit = [main] { g_main_loop_quit(main); },
          .copy = [&seams](std::string_view text) { seams.copied(text); },
          .open_address =
              [&seams](const std::string& address) {
                seams.opened(address);
                return true;
              },
          .choose_files =
              [&seams](std::string prompt, std::function<void(std::vector<std::filesystem::path>)> chosen) {
                seams.asked(prompt);
                chosen(picked_files());
              },
          .choose_folder =
              [&seams](std::string prompt, std::function<void(std::optional<std::filesystem::path>)> chosen) {
                seams.asked(prompt);
                chosen(picked_folder());
              }},
      window::Services{.executor = executor, .clock = clock, .set_up = set_up_calls(seams), .previews = &window::worker_preview_cache});
  // Put away at first, so that the served page shows the window's content
  // as it was; the panel still shows while it works, or when opened from
  // the menu.
  if (view.set_up()) view.set_up()->put_away();
  ui::Screen screen;
  std::string token;
  const page::Images images = [&view](std::string_view name) { return view.image_png(name); };
  auto server = Server::start(
      loop, [&](const Request& request) { return route(view, screen, seams, images, token, request); });
  if (!server) {
    std::fprintf(stderr, "the page could not be served: %s\n", server.error().message().c_str());
    g_main_loop_unref(main);
    return 1;
  }
  token = (*server)->token();
  std::printf("%s\n", (*server)->address().c_str());
  std::fflush(stdout);
  g_main_loop_run(main);
  server->reset();
  g_main_loop_unref(main);
  return 0;
}

}  // namespace tarnel::app::serve
