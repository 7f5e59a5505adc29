#pragma once
// The property blocks of one version of a binary file, by the things'
// numbers, for the readers of other versions of the same file: a thing
// whose properties are all those of the earlier thing with its number
// shares that thing's block instead of holding a copy. A merge holds three
// versions that differ in few things, and a file written from a scene is
// read back beside it.
//
// The blocks are given out once; `wait` answers them once given, or
// nothing once the giver is closed without them. A block that holds a
// reference is never shared: a reference read from a file names a place in
// that file, and two files' places need not agree.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "scene/graph/entity.h"

namespace tarnel::scene::roblox {

struct Document;

class EarlierThings {
 public:
  struct Thing {
    std::int32_t number;
    std::uint32_t class_index;  // in `classes`
    graph::Props props;         // never empty
  };
  struct Table {
    std::vector<std::string> classes;
    std::vector<Thing> things;  // by number; where one repeats, the first stands
    // The thing of the number and class, or nothing.
    const graph::Props* find(std::int32_t number, std::string_view class_name) const;
  };

  EarlierThings() = default;
  EarlierThings(const EarlierThings&) = delete;
  EarlierThings& operator=(const EarlierThings&) = delete;

  // A document's own things, given out at once.
  static Table of(const Document& doc);

  // Sorts the table's things and gives them out; later calls change nothing.
  void give(Table table);
  // Nothing more will be given; readers waiting go on without.
  void close();
  // Blocks until the table is given or closed; null when closed without one.
  const Table* wait() const;
  // Held by this version's reader, and by each reader beside it, while it
  // makes its ids, the step that holds the most: versions making theirs at
  // once held about a third of a merge's peak for the time they overlapped.
  // The other readers go on reading meanwhile.
  std::unique_lock<std::mutex> turn_to_make_ids() const { return std::unique_lock(turns_); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::mutex turns_;
  bool settled_ = false;
  bool given_ = false;
  Table table_;
};

}  // namespace tarnel::scene::roblox
