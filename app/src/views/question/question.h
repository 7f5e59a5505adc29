#pragma once
// Pieces the game dialogs share: the row that shows a folder, the sentence
// that tells a hosted game's address before it is made, and the folder
// question that hands a chosen folder back to the view that asked.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/ui/element.h"
#include "app/views/host/host.h"

namespace tarnel::app::views::question {

// A read-only row showing `path` for people (under the home folder, from
// "~"); a path too long for the row keeps its end, the folder's own name.
ui::Element folder_line(const std::string& id, const std::filesystem::path& path);

// "It will be at <host>/<team>/<game>.", and when `new_team`, that the
// team is made too.
std::string address_line(std::string_view server, std::string_view team, std::string_view game, bool new_team);

// Asks for one folder with `prompt`. The chosen folder, made absolute, goes
// to `handler` only while `alive` still holds, and the view is redrawn; a
// cancelled question, an empty answer or a view gone changes nothing.
void choose(Host& host, std::string prompt, std::weak_ptr<const void> alive,
            std::function<void(const std::filesystem::path&)> handler);

}  // namespace tarnel::app::views::question
