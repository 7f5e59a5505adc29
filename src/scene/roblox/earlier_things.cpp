/*
 * Passes one version's property blocks to readers of other versions, possibly on other threads. A
 * table is built from a document or by a reader, sorted by give, and then looked up through the
 * pointer from wait. The first give or close settles the object for good, so the table can be read
 * without the lock afterwards.
 */
#include "scene/roblox/earlier_things.h"

#include <algorithm>
#include <map>

#include "scene/roblox/document.h"

namespace tarnel::scene::roblox {

// Needs things sorted by number, which give does and of does not. Of repeated numbers only the
// first is compared, so a class mismatch there gives null.
const graph::Props* EarlierThings::Table::find(std::int32_t number, std::string_view class_name) const {
  auto it = std::lower_bound(things.begin(), things.end(), number,
                             [](const Thing& t, std::int32_t n) { return t.number < n; });
  if (it == things.end() || it->number != number || classes[it->class_index] != class_name) return nullptr;
  return &it->props;
}

EarlierThings::Table EarlierThings::of(const Document& doc) {
  Table table;
  // The keys view the document's own class names, not table.classes, whose strings may move as it
  // grows.
  std::map<std::string_view, std::uint32_t> class_index;
  table.things.reserve(doc.notes.size());
  // The notes and the entities both stand in id order: one walk pairs them.
  auto note = doc.notes.begin();
  for (const auto& [id, entity] : doc.graph.entities) {
    while (note != doc.notes.end() && note->first < id) ++note;
    if (note == doc.notes.end()) break;
    if (note->first != id || !note->second.number || entity.props.empty()) continue;
    auto [it, fresh] = class_index.try_emplace(entity.class_name, static_cast<std::uint32_t>(table.classes.size()));
    if (fresh) table.classes.push_back(entity.class_name);
    table.things.push_back(Thing{*note->second.number, it->second, entity.props});
  }
  return table;
}

void EarlierThings::give(Table table) {
  // Stable, so a repeated number keeps its first thing in front for find; done before locking to
  // hold the mutex briefly.
  std::stable_sort(table.things.begin(), table.things.end(),
                   [](const Thing& a, const Thing& b) { return a.number < b.number; });
  {
    std::lock_guard lock(mutex_);
    if (settled_) return;
    table_ = std::move(table);
    given_ = true;
    settled_ = true;
  }
  changed_.notify_all();
}

// After a give this changes nothing: given_ stays true and wait still answers the table.
void EarlierThings::close() {
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
  }
  changed_.notify_all();
}

const EarlierThings::Table* EarlierThings::wait() const {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and a table settled before the wait began.
  changed_.wait(lock, [&] { return settled_; });
  return given_ ? &table_ : nullptr;
}

}  // namespace tarnel::scene::roblox
