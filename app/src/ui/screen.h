#pragma once
// What a view gives and gets: it renders an element tree, and the page's
// events come back to it by element id. `Screen` keeps the tree last shown,
// so each frame sends only what changed.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/ui/diff.h"
#include "app/ui/element.h"
#include "json/json.h"

namespace tarnel::app::ui {

struct Event {
  enum class Type { Click, Input, Key, Resize, Scroll };
  Type type = Type::Click;
  std::string id;     // the element it happened on
  std::string value;  // Input: the field's text; Key: the key's name ("Enter", "s"); Resize: the width;
                      // Scroll: the area's offset and height, "120,400"
  bool control = false;  // Key: with the control (or command) key held
  bool shift = false;    // Key: with shift held
  bool alt = false;      // Key: with alt held

  friend bool operator==(const Event&, const Event&) = default;
};

// A scroll event's offset and height.
std::pair<int, int> scroll_place(std::string_view value);

// An event as the page script posts it; none for anything malformed.
std::optional<Event> read_event(std::string_view message);

class View {
 public:
  virtual ~View() = default;
  virtual Element render() = 0;
  virtual void handle(const Event& event) = 0;
};

class Screen {
 public:
  // The patches from the tree last shown to `tree`, which becomes the
  // tree shown. A tree with repeated ids is refused (none): the page could
  // not tell its elements apart.
  std::optional<std::vector<Patch>> show(Element tree);
  const std::optional<Element>& shown() const { return shown_; }
  // The page was loaded again and holds nothing.
  void forget();

 private:
  // Counts the ids the page holds after `changes`; false, with the counts
  // as they were, when an id would be there twice.
  bool count_ids(const IdChanges& changes);

  std::optional<Element> shown_;
  // The ids of the tree shown, each once: a frame that reuses most of the
  // last one is checked for repeats by what changed, not walked whole.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> ids_;
};

}  // namespace tarnel::app::ui
