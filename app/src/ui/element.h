#pragma once
// The element tree a view renders each frame. Every element has an id,
// unique in its tree, by which the next frame's tree is compared with this
// one. Texts are the words to show: the page puts them into text nodes and
// attribute values, never into markup.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::app::ui {

enum class Kind { Box, Text, Button, Input, Icon, Avatar, Skeleton, Tooltip, Scroll, Progress };

// The word the page knows a kind by.
std::string_view kind_name(Kind kind);

struct Element {
  Kind kind = Kind::Box;
  std::string id;
  std::string text;
  // Attributes the page sets: "class", "placeholder", "value", "tip",
  // "label", "disabled", "icon", and for the kit's pieces "checked",
  // "keys" (a keystroke shown with a tip), "bound" and "context" (the
  // keystrokes a key context takes), "focus" (see `focus`). The page
  // refuses any other name.
  std::map<std::string, std::string> attrs;
  std::vector<Element> children;

  Element& cls(std::string classes) & { return attr("class", std::move(classes)); }
  Element&& cls(std::string classes) && { return std::move(cls(std::move(classes))); }
  Element& attr(std::string name, std::string value) &;
  Element&& attr(std::string name, std::string value) && { return std::move(attr(std::move(name), std::move(value))); }
  Element& disabled(bool yes = true) & { return yes ? attr("disabled", "") : *this; }
  Element&& disabled(bool yes = true) && { return std::move(disabled(yes)); }
  // Takes the keyboard when the page first shows it (a dialog's first
  // field); a later frame leaves the focus where the person put it.
  Element& focus() & { return attr("focus", ""); }
  Element&& focus() && { return std::move(focus()); }
  Element& child(Element element) &;
  Element&& child(Element element) && { return std::move(child(std::move(element))); }

  friend bool operator==(const Element&, const Element&) = default;
};

// The builders.
Element box(std::string id, std::vector<Element> children = {});
Element row(std::string id, std::vector<Element> children = {});
Element column(std::string id, std::vector<Element> children = {});
Element text(std::string id, std::string words);
Element button(std::string id, std::string label);
Element input(std::string id, std::string value, std::string placeholder = {});
Element icon(std::string id, std::string name);
// A person's picture stand-in: their initials on a colour chosen by name.
Element avatar(std::string id, std::string name);
// A grey placeholder while something loads.
Element skeleton(std::string id);
// `tip` shown over `anchor` while the pointer rests on it.
Element tooltip(std::string id, std::string tip, Element anchor);
Element scroll(std::string id, std::vector<Element> children = {});

// Up to two initials of a name, upper case: "Ada Lovelace" gives "AL".
std::string initials(std::string_view name);

// The ids of a tree that occur more than once, in tree order.
std::vector<std::string> repeated_ids(const Element& root);

// The number of a repeated row in its elements' ids ("keep-mine-3" after
// "keep-mine-"): plain decimal digits only, none for anything else.
std::optional<std::size_t> row_number(std::string_view digits);
std::optional<std::size_t> number_after(std::string_view id, std::string_view prefix);

}  // namespace tarnel::app::ui
