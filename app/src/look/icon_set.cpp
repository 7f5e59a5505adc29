// The icon set: each a 24-unit drawing stroked in the current colour, two
// units wide with round ends and joins, so that all of them sit alike
// beside words of any colour.
#include <algorithm>
#include <array>

#include "app/look/assets.h"

namespace tarnel::app::look {

namespace {

// Adjacent string literals are joined while compiling, so `drawing` must itself be a literal, or
// several side by side; a variable would not compile. The shapes inherit fill, stroke and line
// ends from the svg element, so an entry gives geometry alone.
#define TARNEL_ICON(drawing)                                                                    \
  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" " \
  "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "          \
  "stroke-linejoin=\"round\">" drawing "</svg>"

// Both views point at string literals, so an Icon can be copied freely and what it refers to
// outlives it.
struct Icon {
  // The whole name, folder and extension included, since load() compares it character for
  // character. It must be unique: the search stops at the first match.
  std::string_view path;
  // A complete document with its own svg element, ready to hand out as it is.
  std::string_view svg;
};

// The count is kept by hand and changes with the list. One entry too many does not compile; one
// too few would leave a last Icon with an empty path, which paths() would list and load("") would
// find. The drawings differ where it matters: the lock's shackle ends with v4, back down on the
// body at 16,11, while the open lock's arc stops in the air at 15.7,5.5.
constexpr std::array<Icon, 23> kIcons = {{
    {"icons/rocket.svg",
     TARNEL_ICON("<path d=\"M12 2.5c2.8 2 4.5 5.6 4.5 9.5v5h-9v-5c0-3.9 1.7-7.5 4.5-9.5z\"/>"
                 "<circle cx=\"12\" cy=\"10\" r=\"1.5\"/><path d=\"M7.5 13.5 4.5 17v3h3\"/>"
                 "<path d=\"M16.5 13.5l3 3.5v3h-3\"/><path d=\"M10.5 20v1.5M13.5 20v1.5\"/>")},
    {"icons/lock.svg", TARNEL_ICON("<rect x=\"5\" y=\"11\" width=\"14\" height=\"10\" rx=\"2\"/>"
                                   "<path d=\"M8 11V7a4 4 0 0 1 8 0v4\"/>")},
    {"icons/lock-open.svg",
     TARNEL_ICON("<rect x=\"5\" y=\"11\" width=\"14\" height=\"10\" rx=\"2\"/>"
                 "<path d=\"M8 11V7a4 4 0 0 1 7.7-1.5\"/>")},
    {"icons/cloud-off.svg",
     TARNEL_ICON("<path d=\"M8.5 6.3A6 6 0 0 1 18 10.5a3.8 3.8 0 0 1 3 6.2\"/>"
                 "<path d=\"M17 19H7a4.5 4.5 0 0 1-1.6-8.7\"/><path d=\"m3 3 18 18\"/>")},
    {"icons/cloud-download.svg",
     TARNEL_ICON("<path d=\"M7.5 17H7a4.5 4.5 0 1 1 1-8.9A6 6 0 0 1 19.5 10a3.5 3.5 0 0 1-1 "
                 "7h-1\"/><path d=\"M12 11v10\"/><path d=\"m8.5 17.5 3.5 3.5 3.5-3.5\"/>")},
    {"icons/user-round.svg",
     TARNEL_ICON("<circle cx=\"12\" cy=\"8\" r=\"5\"/><path d=\"M20 21a8 8 0 0 0-16 0\"/>")},
    {"icons/list-x.svg",
     TARNEL_ICON("<path d=\"M3 6h13M3 12h13M3 18h7\"/><path d=\"m15 15 5 5M20 15l-5 5\"/>")},
    {"icons/git-merge.svg",
     TARNEL_ICON("<circle cx=\"18\" cy=\"18\" r=\"3\"/><circle cx=\"6\" cy=\"6\" r=\"3\"/>"
                 "<path d=\"M6 21V9a9 9 0 0 0 9 9\"/>")},
    {"icons/git-branch.svg",
     TARNEL_ICON("<path d=\"M6 3v12\"/><circle cx=\"18\" cy=\"6\" r=\"3\"/>"
                 "<circle cx=\"6\" cy=\"18\" r=\"3\"/><path d=\"M18 9a9 9 0 0 1-9 9\"/>")},
    {"icons/package.svg",
     TARNEL_ICON("<path d=\"M21 8 12 3 3 8v8l9 5 9-5z\"/><path d=\"m3 8 9 5 9-5\"/>"
                 "<path d=\"M12 13v8\"/><path d=\"m7.5 5.5 9 5v3\"/>")},
    {"icons/log-out.svg", TARNEL_ICON("<path d=\"M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4\"/>"
                                      "<path d=\"m16 17 5-5-5-5\"/><path d=\"M21 12H9\"/>")},
    {"icons/laptop-minimal-check.svg",
     TARNEL_ICON("<rect x=\"4\" y=\"4\" width=\"16\" height=\"11\" rx=\"2\"/>"
                 "<path d=\"M2 20h20\"/><path d=\"m9 9.5 2 2 4-4\"/>")},
    {"icons/image.svg",
     TARNEL_ICON("<rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"2\"/>"
                 "<circle cx=\"9\" cy=\"9\" r=\"2\"/><path d=\"m21 15-5-5L5 21\"/>")},
    {"icons/box.svg",
     TARNEL_ICON("<path d=\"M21 8 12 3 3 8v8l9 5 9-5z\"/><path d=\"m3 8 9 5 9-5\"/>"
                 "<path d=\"M12 13v8\"/>")},
    {"icons/audio-lines.svg",
     TARNEL_ICON("<path d=\"M2 10v4M6 6v12M10 3v18M14 8v8M18 5v14M22 10v4\"/>")},
    {"icons/archive-restore.svg",
     TARNEL_ICON("<rect x=\"2\" y=\"3\" width=\"20\" height=\"5\" rx=\"1\"/>"
                 "<path d=\"M4 8v11a2 2 0 0 0 2 2h2M20 8v11a2 2 0 0 1-2 2h-2\"/>"
                 "<path d=\"m9 15 3-3 3 3\"/><path d=\"M12 12v9\"/>")},
    {"icons/columns-2.svg",
     TARNEL_ICON(
         "<rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"2\"/><path d=\"M12 3v18\"/>")},
    {"icons/folder-plus.svg",
     TARNEL_ICON("<path d=\"M4 20h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-8l-2-3H4a2 2 0 0 0-2 2v13a2 "
                 "2 0 0 0 2 2z\"/><path d=\"M12 10v6M9 13h6\"/>")},
    {"icons/link.svg",
     TARNEL_ICON("<path d=\"M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7\"/>"
                 "<path d=\"M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7\"/>")},
    {"icons/log-in.svg", TARNEL_ICON("<path d=\"M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4\"/>"
                                     "<path d=\"m10 17 5-5-5-5\"/><path d=\"M15 12H3\"/>")},
    {"icons/user-round-pen.svg",
     TARNEL_ICON("<circle cx=\"10\" cy=\"8\" r=\"5\"/><path d=\"M2 21a8 8 0 0 1 10.4-7.6\"/>"
                 "<path d=\"M21.4 16.6a1.9 1.9 0 0 0-2.7-2.7l-4 4a2 2 0 0 0-.5.9l-.8 3 "
                 "3-.8a2 2 0 0 0 .9-.5z\"/>")},
    {"icons/tolva.svg", TARNEL_ICON("<path d=\"M3 4h18l-7 8v6l-4 3v-9z\"/><path d=\"M7.5 8h9\"/>")},
    {"icons/users-round.svg",
     TARNEL_ICON("<circle cx=\"9\" cy=\"8\" r=\"4\"/><path d=\"M2 21a7 7 0 0 1 14 0\"/>"
                 "<path d=\"M16 4a4 4 0 0 1 0 8M22 21a7 7 0 0 0-4-6.3\"/>")},
}};

#undef TARNEL_ICON

// Copies the path column out of the table while compiling. Its size comes from kIcons, so a new
// icon joins the list with no second edit.
constexpr std::array<std::string_view, kIcons.size()> paths_of() {
  std::array<std::string_view, kIcons.size()> out{};
  // Keeps the table's order, so index i means the same icon in both arrays.
  for (std::size_t i = 0; i < kIcons.size(); ++i) out[i] = kIcons[i].path;
  return out;
}

// Held at namespace scope because paths() hands out a span, which owns nothing and needs an array
// that stays alive.
constexpr auto kPaths = paths_of();

}  // namespace

// Looks the path up in the table by a plain scan, short enough to need no index. "icons/lock.svg"
// gives the second entry's drawing; "lock.svg" or "icons/lock" gives nothing, as no part of the
// name is optional.
std::optional<std::string_view> Picked::load(std::string_view path) {
  // The projection &Icon::path makes the search compare paths while still returning the whole
  // Icon.
  const auto found = std::ranges::find(kIcons, path, &Icon::path);
  // An unknown path is told apart from an empty document, so a caller can look elsewhere.
  if (found == kIcons.end()) return std::nullopt;
  return found->svg;
}

// Lists the same paths that load() answers to, in the table's order, without building anything at
// the call.
std::span<const std::string_view> Picked::paths() {
  return kPaths;
}

}  // namespace tarnel::app::look
