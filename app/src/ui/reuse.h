#pragma once
// Parts of a frame kept for the next: a long list's rows are drawn again
// only when what they show changed. Each part has a slot (its element id)
// and a key that spells out everything it shows; a part asked for with the
// key it was drawn with is handed back as it was, its children shared, so
// that copying it costs one node and the diff passes over it unwalked.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/ui/element.h"

namespace tarnel::app::ui {

// What a part shows, spelled into one string: each piece is written with
// its length, so that no two different lists of pieces spell the same key.
class Key {
 public:
  Key& add(std::string_view piece);
  Key& add(std::int64_t number);
  Key& add(bool yes) { return add(std::string_view(yes ? "1" : "0")); }
  Key& add(const char* piece) { return add(std::string_view(piece)); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// `Extra` travels with each part: what was made while drawing it that the
// caller needs again when the part is reused.
template <class Extra>
class Reuse {
 public:
  struct Part {
    Element element;
    Extra extra{};
  };

  // The part in `slot`: as kept when it was drawn for `key`, else what
  // `draw()` gives (a Part), kept for the next frame.
  template <class Draw>
  const Part& part(std::string_view slot, const Key& key, Draw&& draw) {
    auto found = parts_.find(slot);
    if (found == parts_.end()) found = parts_.emplace(std::string(slot), Entry{}).first;
    Entry& entry = found->second;
    entry.frame = frame_;
    if (!entry.drawn || entry.key != key.text()) {
      entry.part = std::forward<Draw>(draw)();
      entry.key = key.text();
      entry.drawn = true;
    }
    return entry.part;
  }

  // A new frame begins: parts the last one did not ask for are dropped.
  void next_frame() {
    std::erase_if(parts_, [&](const auto& item) { return item.second.frame != frame_; });
    ++frame_;
  }

  std::size_t size() const { return parts_.size(); }
  void clear() { parts_.clear(); }

 private:
  struct Entry {
    std::string key;
    Part part;
    std::uint64_t frame = 0;
    bool drawn = false;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> parts_;
  std::uint64_t frame_ = 0;
};

}  // namespace tarnel::app::ui
