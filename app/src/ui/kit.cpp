/*
 * Composes the kit's widgets from plain elements, leaving their look to classes and their state to
 * attributes. Menu entries are first described as plain values and turned into elements only when
 * the menu is built. Ids of inner parts are derived from the id of the whole, so they stay the
 * same from frame to frame as long as the caller's ids do.
 */
#include "app/ui/kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text/text.h"

namespace tarnel::app::ui {

std::string shown_keys(std::string_view keystroke) {
  std::string out;
  for (auto part : text::split(keystroke, '-')) {
    // Empty parts, as from a doubled or trailing dash, are skipped so that no stray plus appears.
    if (part.empty()) continue;
    if (!out.empty()) out += '+';
    out += text::capitalize(part);
  }
  return out;
}

Element key_tooltip(std::string id, std::string tip, std::string_view keystroke, Element anchor) {
  Element element = tooltip(std::move(id), std::move(tip), std::move(anchor));
  if (!keystroke.empty()) element.attr("keys", shown_keys(keystroke));
  return element;
}

Element end_kept(std::string id, std::string words, std::string classes) {
  // Built before `id` is moved into the inner element below. For "file" the clipping element is
  // "file-end" and the words keep "file".
  std::string outer = id + "-end";
  return text(std::move(outer), "")
      .cls(classes.empty() ? "path-end" : "path-end " + classes)
      .child(text(std::move(id), std::move(words)).cls("path-words"));
}

Element spinner(std::string id) { return icon(std::move(id), "spinner").cls("spinner"); }

Element progress_bar(std::string id, double percent) {
  // Clamping lets NaN through, since every comparison with it is false. Infinity is caught here
  // too, so it shows as 0 and not as 100.
  if (!std::isfinite(percent)) percent = 0;
  percent = std::clamp(percent, 0.0, 100.0);
  // After the clamp the longest text is "100.0", well within the buffer.
  char value[32];
  std::snprintf(value, sizeof value, "%.1f", percent);
  Element bar;
  bar.kind = Kind::Progress;
  bar.id = std::move(id);
  bar.attr("value", value);
  return bar;
}

Element checkbox(std::string id, std::string label, bool checked) {
  return button(std::move(id), std::move(label)).cls("check").attr("checked", checked ? "true" : "false");
}

Element toggle_group(std::string id, const std::vector<Toggle>& toggles, std::size_t chosen) {
  Element group = row(std::move(id)).cls("row toggle-group");
  for (std::size_t i = 0; i < toggles.size(); ++i) {
    // An index past the last toggle leaves none of them chosen.
    group.child(button(toggles[i].id, toggles[i].label)
                    .cls(i == chosen ? "toggle chosen" : "toggle")
                    .attr("checked", i == chosen ? "true" : "false"));
  }
  return group;
}

MenuEntry menu_label(std::string id, std::string text) {
  return MenuEntry{.type = MenuEntry::Type::Label, .id = std::move(id), .text = std::move(text)};
}

MenuEntry menu_separator(std::string id) { return MenuEntry{.type = MenuEntry::Type::Separator, .id = std::move(id)}; }

namespace {

// Labels and separators return early; the rest become buttons whose parts are added in display
// order: mark or icon, words, keystroke. An entry "save" yields ids such as "save-words" and
// "save-keys", so another entry must not use those.
Element entry_element(const MenuEntry& entry) {
  switch (entry.type) {
    case MenuEntry::Type::Label: return text(entry.id, entry.text).cls("menu-label");
    case MenuEntry::Type::Separator: return box(entry.id).cls("menu-separator");
    case MenuEntry::Type::Entry: break;
  }
  Element item = button(entry.id, "").cls("menu-entry");
  // Three states: no value means the entry can't be ticked, while false still adds a mark element,
  // with the icon "none". A tickable entry never shows its own icon, as the mark takes that place.
  if (entry.checked) {
    item.attr("checked", *entry.checked ? "true" : "false");
    item.child(icon(entry.id + "-mark", *entry.checked ? "check" : "none").cls("menu-mark"));
  } else if (!entry.icon.empty()) {
    item.child(icon(entry.id + "-icon", entry.icon).cls("menu-icon"));
  }
  Element words = column(entry.id + "-words", {text(entry.id + "-text", entry.text).cls("menu-text")}).cls("menu-words");
  if (!entry.below.empty()) words.child(text(entry.id + "-below", entry.below).cls("menu-below"));
  item.child(std::move(words));
  if (!entry.keystroke.empty()) item.child(text(entry.id + "-keys", shown_keys(entry.keystroke)).cls("menu-keys"));
  // The button was made with an empty label because its words are children, so the text is given
  // again as an attribute.
  item.attr("label", entry.text);
  return item.disabled(entry.disabled);
}

}  // namespace

Element menu(std::string id, const std::vector<MenuEntry>& entries, std::string classes) {
  Element list = column(std::move(id)).cls(classes.empty() ? "menu" : "menu " + classes);
  for (const auto& entry : entries) list.child(entry_element(entry));
  return list;
}

Element dropdown(std::string id, Element anchor, Element menu_element) {
  // The anchor is always the first child and the menu the second.
  return box(std::move(id), {std::move(anchor), std::move(menu_element)}).cls("dropdown");
}

Element context_menu(std::string id, Element anchor, Element menu_element) {
  return box(std::move(id), {std::move(anchor), std::move(menu_element)}).cls("context-area");
}

}  // namespace tarnel::app::ui
