/*
 * Builds the elements of a view's tree and keeps their attributes in order. Attrs finds and
 * inserts by way of one binary search, so its list must stay sorted by name. The builders fill in
 * an element through `make` and then set attributes, and the helpers at the end check a finished
 * tree for repeated ids and read row numbers back out of ids.
 */
#include "app/ui/element.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <unordered_set>

#include "text/text.h"

namespace tarnel::app::ui {

// The switch has no default, so a compiler can warn when a new kind is left out; the last return
// serves only a value outside the enum.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Box: return "box";
    case Kind::Text: return "text";
    case Kind::Button: return "button";
    case Kind::Input: return "input";
    case Kind::Icon: return "icon";
    case Kind::Avatar: return "avatar";
    case Kind::Skeleton: return "skeleton";
    case Kind::Tooltip: return "tooltip";
    case Kind::Scroll: return "scroll";
    case Kind::Progress: return "progress";
  }
  return "box";
}

Attrs::Attrs(std::initializer_list<value_type> items) {
  for (const auto& [name, value] : items) emplace(name, value);
}

// Gives the first item whose name is not less than `name`: its own place, or where it would go.
// Among "class" and "value", "tip" lands on "value", so callers must still compare the name.
Attrs::iterator Attrs::place(std::string_view name) {
  return std::lower_bound(items_.begin(), items_.end(), name,
                          [](const value_type& item, std::string_view wanted) { return item.first < wanted; });
}

Attrs::iterator Attrs::find(std::string_view name) {
  auto at = place(name);
  return at != items_.end() && at->first == name ? at : items_.end();
}

// The cast relies on the other find changing nothing.
Attrs::const_iterator Attrs::find(std::string_view name) const { return const_cast<Attrs&>(*this).find(name); }

const std::string& Attrs::at(std::string_view name) const { return const_cast<Attrs&>(*this).at(name); }

std::string& Attrs::at(std::string_view name) {
  auto found = find(name);
  if (found == items_.end()) throw std::out_of_range("no attribute " + std::string(name));
  return found->second;
}

std::string& Attrs::operator[](std::string_view name) { return emplace(std::string(name), {}).first->second; }

// The value is set after emplace, so a name already there is overwritten too.
void Attrs::insert_or_assign(std::string name, std::string value) {
  auto [at, made] = emplace(std::move(name), {});
  at->second = std::move(value);
}

// A name already there keeps its value. Inserting in order also matters to ==, which compares the
// lists item by item: attributes set in another order still compare equal. An insertion can
// invalidate iterators and references taken earlier.
std::pair<Attrs::iterator, bool> Attrs::emplace(std::string name, std::string value) {
  auto at = place(name);
  if (at != items_.end() && at->first == name) return {at, false};
  return {items_.emplace(at, std::move(name), std::move(value)), true};
}

std::size_t Attrs::erase(std::string_view name) {
  auto found = find(name);
  if (found == items_.end()) return 0;
  items_.erase(found);
  return 1;
}

Element& Element::attr(std::string name, std::string value) & {
  attrs.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

// push_back first gives this element a list of its own if a copy shares it, so the copy does not
// gain the child.
Element& Element::child(Element element) & {
  children.push_back(std::move(element));
  return *this;
}

namespace {

Element make(Kind kind, std::string id, std::string words = {}, std::vector<Element> children = {}) {
  Element element;
  element.kind = kind;
  element.id = std::move(id);
  element.text = std::move(words);
  element.children = std::move(children);
  return element;
}

std::size_t count_elements(const Element& element) {
  std::size_t count = 1;
  for (const auto& child : element.children) count += count_elements(child);
  return count;
}

// Each occurrence after the first is added, so an id found three times is listed twice. `seen`
// holds views into the elements, which must not change meanwhile.
void collect_repeats(const Element& element, std::unordered_set<std::string_view>& seen,
                     std::vector<std::string>& repeats) {
  if (!seen.insert(element.id).second) repeats.push_back(element.id);
  for (const auto& child : element.children) collect_repeats(child, seen, repeats);
}

}  // namespace

Element box(std::string id, std::vector<Element> children) {
  return make(Kind::Box, std::move(id), {}, std::move(children));
}

// A later cls replaces "row" instead of adding to it, since attr overwrites.
Element row(std::string id, std::vector<Element> children) {
  return box(std::move(id), std::move(children)).cls("row");
}

Element column(std::string id, std::vector<Element> children) {
  return box(std::move(id), std::move(children)).cls("column");
}

Element text(std::string id, std::string words) { return make(Kind::Text, std::move(id), std::move(words)); }

Element button(std::string id, std::string label) { return make(Kind::Button, std::move(id), std::move(label)); }

// "value" is set even when empty, so clearing a field changes the attribute and does not remove
// it.
Element input(std::string id, std::string value, std::string placeholder) {
  Element element = make(Kind::Input, std::move(id));
  element.attr("value", std::move(value));
  if (!placeholder.empty()) element.attr("placeholder", std::move(placeholder));
  return element;
}

Element icon(std::string id, std::string name) { return make(Kind::Icon, std::move(id)).attr("icon", std::move(name)); }

Element avatar(std::string id, std::string name) {
  // Taken before `name` is moved away below.
  std::string letters = initials(name);
  return make(Kind::Avatar, std::move(id), std::move(letters)).attr("label", std::move(name));
}

Element skeleton(std::string id) { return make(Kind::Skeleton, std::move(id)); }

Element tooltip(std::string id, std::string tip, Element anchor) {
  return make(Kind::Tooltip, std::move(id), {}, {std::move(anchor)}).attr("tip", std::move(tip));
}

Element scroll(std::string id, std::vector<Element> children) {
  return make(Kind::Scroll, std::move(id), {}, std::move(children));
}

std::string initials(std::string_view name) {
  std::string letters;
  // Counts words, as the length of `letters` is in bytes and one initial may take several.
  int taken = 0;
  for (auto word : text::split(text::trim(name), ' ')) {
    if (word.empty()) continue;
    // The whole first character, however many bytes it takes.
    std::size_t length = 1;
    while (length < word.size() && (static_cast<unsigned char>(word[length]) & 0xC0) == 0x80) ++length;
    // "É" is the bytes C3 89; the second has the form 10xxxxxx of a UTF-8 continuation, so both
    // are taken.
    letters += text::capitalize(word.substr(0, length));
    if (++taken == 2) break;
  }
  return letters;
}

std::vector<std::string> repeated_ids(const Element& root) {
  std::unordered_set<std::string_view> seen;
  // Room for every id at once spares the set from rehashing as it fills.
  seen.reserve(count_elements(root));
  std::vector<std::string> repeats;
  collect_repeats(root, seen, repeats);
  return repeats;
}

// The check comes first because strtoull alone would take spaces, a sign or trailing letters. Nine
// digits at most keep the number below 2^32; leading zeros pass, so "007" gives 7.
std::optional<std::size_t> row_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(std::strtoull(std::string(digits).c_str(), nullptr, 10));
}

// The rest of the id must be the number alone: "keep-mine-3-name" gives none, and so does the bare
// prefix.
std::optional<std::size_t> number_after(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  return row_number(id.substr(prefix.size()));
}

}  // namespace tarnel::app::ui
