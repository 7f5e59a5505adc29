#pragma once
// The element tree a view renders each frame. Every element has an id,
// unique in its tree, by which the next frame's tree is compared with this
// one. Texts are the words to show: the page puts them into text nodes and
// attribute values, never into markup.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::app::ui {

enum class Kind { Box, Text, Button, Input, Icon, Avatar, Skeleton, Tooltip, Scroll, Progress };

// The word the page knows a kind by.
std::string_view kind_name(Kind kind);

struct Element;

// An element's attributes, in name order: few to an element, so a sorted
// list is found through as fast as a map and costs one allocation, not one
// per name. Reads like the map it stands for.
class Attrs {
 public:
  using value_type = std::pair<std::string, std::string>;
  using List = std::vector<value_type>;
  using iterator = List::iterator;
  using const_iterator = List::const_iterator;

  Attrs() = default;
  // The first of a repeated name counts, as in a map.
  Attrs(std::initializer_list<value_type> items);

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

  const_iterator find(std::string_view name) const;
  iterator find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != end(); }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
  // Throws std::out_of_range for a name not there.
  const std::string& at(std::string_view name) const;
  std::string& at(std::string_view name);
  // The value of `name`, made empty when it was not there.
  std::string& operator[](std::string_view name);
  void insert_or_assign(std::string name, std::string value);
  std::pair<iterator, bool> emplace(std::string name, std::string value);
  std::size_t erase(std::string_view name);
  iterator erase(const_iterator at) { return items_.erase(at); }

  friend bool operator==(const Attrs&, const Attrs&) = default;

 private:
  iterator place(std::string_view name);
  List items_;
};

// An element's children. Copies share one list until either changes it, so
// that a subtree kept from one frame to the next costs nothing to pass on
// and the diff passes over a list both frames share without walking it.
// Reads like the vector it stands for; changing it (also through a
// non-const iterator or reference) first takes a list of its own.
class Children {
 public:
  using List = std::vector<Element>;
  using value_type = Element;
  using size_type = std::size_t;
  using iterator = List::iterator;
  using const_iterator = List::const_iterator;
  using reverse_iterator = List::reverse_iterator;
  using const_reverse_iterator = List::const_reverse_iterator;

  Children() = default;
  Children(List items);
  Children(std::initializer_list<Element> items);
  Children& operator=(List items);
  Children& operator=(std::initializer_list<Element> items);

  const List& list() const;
  operator const List&() const { return list(); }
  // The list, its own from now on.
  List& edit();
  // Both hold the very same list: nothing under them differs.
  bool shares(const Children& other) const { return list_ && list_ == other.list_; }

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const_reverse_iterator rbegin() const;
  const_reverse_iterator rend() const;
  const Element& operator[](std::size_t at) const;
  const Element& at(std::size_t at) const;
  const Element& front() const;
  const Element& back() const;

  iterator begin();
  iterator end();
  reverse_iterator rbegin();
  reverse_iterator rend();
  Element& operator[](std::size_t at);
  Element& at(std::size_t at);
  Element& front();
  Element& back();

  void push_back(const Element& element);
  void push_back(Element&& element);
  template <class... Args>
  Element& emplace_back(Args&&... args);
  iterator insert(const_iterator at, Element element);
  iterator erase(const_iterator at);
  iterator erase(const_iterator first, const_iterator last);
  void reserve(std::size_t size);
  void clear() { list_.reset(); }

  friend bool operator==(const Children& a, const Children& b);

 private:
  std::shared_ptr<List> list_;
};

struct Element {
  Kind kind = Kind::Box;
  std::string id;
  std::string text;
  // Attributes the page sets: "class", "placeholder", "value", "tip",
  // "label", "disabled", "icon", and for the kit's pieces "checked",
  // "keys" (a keystroke shown with a tip), "bound" and "context" (the
  // keystrokes a key context takes), "focus" (see `focus`), "scroll-to"
  // (a scroll area's place in pixels after a count that changes with each
  // request, so the same place can be asked for again). The page refuses
  // any other name.
  Attrs attrs;
  Children children;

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

inline Children::Children(List items) {
  if (!items.empty()) list_ = std::make_shared<List>(std::move(items));
}
inline Children::Children(std::initializer_list<Element> items) : Children(List(items)) {}
inline Children& Children::operator=(List items) { return *this = Children(std::move(items)); }
inline Children& Children::operator=(std::initializer_list<Element> items) { return *this = Children(items); }

inline const Children::List& Children::list() const {
  static const List none;
  return list_ ? *list_ : none;
}
inline Children::List& Children::edit() {
  if (!list_) {
    list_ = std::make_shared<List>();
  } else if (list_.use_count() > 1) {
    list_ = std::make_shared<List>(*list_);
  }
  return *list_;
}

inline std::size_t Children::size() const { return list_ ? list_->size() : 0; }
inline bool Children::empty() const { return size() == 0; }
inline Children::const_iterator Children::begin() const { return list().begin(); }
inline Children::const_iterator Children::end() const { return list().end(); }
inline Children::const_reverse_iterator Children::rbegin() const { return list().rbegin(); }
inline Children::const_reverse_iterator Children::rend() const { return list().rend(); }
inline const Element& Children::operator[](std::size_t at) const { return list()[at]; }
inline const Element& Children::at(std::size_t at) const { return list().at(at); }
inline const Element& Children::front() const { return list().front(); }
inline const Element& Children::back() const { return list().back(); }

inline Children::iterator Children::begin() { return edit().begin(); }
inline Children::iterator Children::end() { return edit().end(); }
inline Children::reverse_iterator Children::rbegin() { return edit().rbegin(); }
inline Children::reverse_iterator Children::rend() { return edit().rend(); }
inline Element& Children::operator[](std::size_t at) { return edit()[at]; }
inline Element& Children::at(std::size_t at) { return edit().at(at); }
inline Element& Children::front() { return edit().front(); }
inline Element& Children::back() { return edit().back(); }

inline void Children::push_back(const Element& element) { edit().push_back(element); }
inline void Children::push_back(Element&& element) { edit().push_back(std::move(element)); }
template <class... Args>
Element& Children::emplace_back(Args&&... args) {
  return edit().emplace_back(std::forward<Args>(args)...);
}
// A place taken before the list became its own is found again by its offset.
inline Children::iterator Children::insert(const_iterator at, Element element) {
  const auto offset = at - list().begin();
  List& items = edit();
  return items.insert(items.begin() + offset, std::move(element));
}
inline Children::iterator Children::erase(const_iterator at) { return erase(at, at + 1); }
inline Children::iterator Children::erase(const_iterator first, const_iterator last) {
  const auto from = first - list().begin();
  const auto to = last - list().begin();
  List& items = edit();
  return items.erase(items.begin() + from, items.begin() + to);
}
inline void Children::reserve(std::size_t size) { edit().reserve(size); }

inline bool operator==(const Children& a, const Children& b) { return a.list_ == b.list_ || a.list() == b.list(); }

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
