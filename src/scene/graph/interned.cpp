#include "scene/graph/interned.h"

#include <mutex>
#include <unordered_set>

namespace tarnel::scene::graph {

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
};

// A set's nodes never move, so the texts keep their addresses. Never
// destroyed: entities held by other statics may outlive any order of
// destruction.
struct Table {
  std::mutex mutex;
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
};

Table& table() {
  static Table* const kTable = new Table;
  return *kTable;
}

const std::string& empty_text() {
  static const std::string* const kEmpty = new std::string;
  return *kEmpty;
}

}  // namespace

Interned::Interned() noexcept : text_(&empty_text()) {}

Interned::Interned(std::string_view text) {
  if (text.empty()) {
    text_ = &empty_text();
    return;
  }
  // Readers make the entities of one class one after another.
  thread_local const std::string* last = nullptr;
  if (last && *last == text) {
    text_ = last;
    return;
  }
  Table& t = table();
  {
    std::lock_guard lock(t.mutex);
    auto it = t.texts.find(text);
    if (it == t.texts.end()) it = t.texts.emplace(text).first;
    text_ = &*it;
  }
  last = text_;
}

}  // namespace tarnel::scene::graph
