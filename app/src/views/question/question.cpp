/*
 * Draws a folder row, words a game's address and asks the host for a folder, whose answer arrives
 * through a callback.
 */
#include "app/views/question/question.h"

#include <utility>

#include "app/games/games.h"
#include "app/messages/messages.h"
#include "app/server/addresses.h"
#include "app/ui/kit.h"

namespace tarnel::app::views::question {

ui::Element folder_line(const std::string& id, const std::filesystem::path& path) {
  return ui::row(id + "-line", {ui::icon(id + "-icon", "folder").cls("faint"),
                                ui::end_kept(id, games::short_name(path), "grow shrink")})
      .cls("row folder-line");
}

std::string address_line(std::string_view server, std::string_view team, std::string_view game, bool new_team) {
  std::string address = server::host(server);
  // Team "red" and game "maze" give the server's host followed by "/red/maze".
  address.append("/").append(team).append("/").append(game);
  if (!new_team) return messages::word("new_game.address", {{"address", address}});
  return messages::word("new_game.address_new_team", {{"address", address}, {"team", std::string(team)}});
}

void choose(Host& host, std::string prompt, std::weak_ptr<const void> alive,
            std::function<void(const std::filesystem::path&)> handler) {
  // The answer may come after the asking view is gone, so alive is tested before handler runs, as
  // handler may refer to that view. The host is held by reference and must outlive the question.
  host.choose_folder(std::move(prompt), [&host, alive = std::move(alive), handler = std::move(handler)](
                                            std::optional<std::filesystem::path> chosen) {
    if (!chosen || chosen->empty() || alive.expired()) return;
    handler(games::whole(*chosen));
    host.redraw();
  });
}

}  // namespace tarnel::app::views::question
