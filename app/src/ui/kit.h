#pragma once
// The widget kit's pieces over the plain elements: menus that open from a
// button or a right-click, tooltips that show a keystroke, toggle groups,
// check boxes, progress bars and spinners. Each is an ordinary element
// tree with ids, so frames still compare by id; opening and closing a menu
// is the page's own business and never needs a frame.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/element.h"

namespace tarnel::app::ui {

// A keystroke as people read it: "ctrl-shift-s" is "Ctrl+Shift+S", "f5" "F5".
std::string shown_keys(std::string_view keystroke);

// `tip` over `anchor`, followed by the keystroke that does the same.
Element key_tooltip(std::string id, std::string tip, std::string_view keystroke, Element anchor);

// Words that, when too long for their place, lose their beginning rather
// than their end: the end of a path is what tells two apart. The words are
// drawn in their own order whatever punctuation starts or ends them; the
// element `id` holds them, inside one that clips them, with `classes`.
Element end_kept(std::string id, std::string words, std::string classes = {});

// Turning, while something runs.
Element spinner(std::string id);
// A bar filled to `percent`, kept within 0 to 100.
Element progress_bar(std::string id, double percent);

// A box that can be ticked; a click on it is a click on `id`.
Element checkbox(std::string id, std::string label, bool checked);

struct Toggle {
  std::string id{};
  std::string label;
};
// Buttons of which one is chosen; a click on one is a click on its id.
Element toggle_group(std::string id, const std::vector<Toggle>& toggles, std::size_t chosen);

// One line of a menu.
struct MenuEntry {
  enum class Type { Entry, Label, Separator };
  Type type = Type::Entry;
  std::string id{};
  std::string text{};
  std::string icon{};
  // Shown at the right end: the keystroke of the same action.
  std::string keystroke{};
  std::optional<bool> checked{};
  bool disabled = false;
  // A second, smaller line under the text.
  std::string below{};
};
MenuEntry menu_label(std::string id, std::string text);
MenuEntry menu_separator(std::string id);

// A menu, hidden until its anchor opens it. Entries become buttons that
// close the menu when clicked.
Element menu(std::string id, const std::vector<MenuEntry>& entries, std::string classes = {});
// `anchor` (a button) opens `menu_element` below itself on a click.
Element dropdown(std::string id, Element anchor, Element menu_element);
// A right-click on `anchor` opens `menu_element` where the pointer is.
Element context_menu(std::string id, Element anchor, Element menu_element);

}  // namespace tarnel::app::ui
