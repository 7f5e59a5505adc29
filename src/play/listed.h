#pragma once
// A build's files as the release lists them, and as laid in a slot with
// what each looked like on disk when last seen.

#include <cstdint>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"

namespace tarnel::play {

struct Listed {
  std::string path;  // relative to the build, "/"-separated
  cas::FileSpec spec;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// What a slot's file was found to be.
enum class State : std::uint8_t { Intact = 0, Changed = 1, Gone = 2 };

// A file's inode, modification time in nanoseconds and size as last seen.
struct Stamp {
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

struct Laid {
  Listed file;
  Stamp stamp;
  bool differs = false;

  // Stamps that match no file: the file is read at the next look.
  static Laid unknown(const Listed& file) { return {file, {0, 0, file.spec.size}, false}; }
  friend bool operator==(const Laid&, const Laid&) = default;
};

// The listed file at `path` in a listing sorted by path, or none.
template <typename List>
const auto* find_path(const List& list, std::string_view path) {
  auto at = std::lower_bound(list.begin(), list.end(), path, [](const auto& item, std::string_view p) {
    if constexpr (requires { item.file; }) return item.file.path < p;
    else return item.path < p;
  });
  using Item = std::remove_reference_t<decltype(*list.begin())>;
  if (at == list.end()) return static_cast<const Item*>(nullptr);
  if constexpr (requires { at->file; }) return at->file.path == path ? &*at : static_cast<const Item*>(nullptr);
  else return at->path == path ? &*at : static_cast<const Item*>(nullptr);
}

}  // namespace tarnel::play
