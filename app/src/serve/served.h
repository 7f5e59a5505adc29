#pragma once
// The served page: instead of a window, the main window's view is served
// on 127.0.0.1 for a browser that a test drives (screenshots of the view
// in light and dark). Chosen by the environment, so the program's one
// argument keeps its meaning.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::app::serve {

// The variable that asks for the served page.
inline constexpr const char* serve_variable = "TARNEL_APP_SERVE";

// The folder the served window's folder picker answers with (a test sets
// it); unset or empty, the picker is cancelled. What the window copied,
// opened in a browser and asked a folder for is answered at `/seams`.
inline constexpr const char* pick_variable = "TARNEL_APP_PICK";
// The files the file chooser answers with, one path a line; unset or
// empty: the person cancelled.
inline constexpr const char* pick_files_variable = "TARNEL_APP_PICK_FILES";

// The page's pictures come from "/image/12" (with the page's token), by
// their number in the window's image store.
inline constexpr const char* image_route = "/image/";
// The number a path of that route names; none for anything else.
std::optional<std::string> image_route_name(std::string_view path);

bool wanted();

// Serves the view of `argument` (the folder as the window would open it)
// until the process is ended. The page's address, with its token, is the
// first line on standard output.
int run(const std::optional<std::filesystem::path>& argument);

}  // namespace tarnel::app::serve
