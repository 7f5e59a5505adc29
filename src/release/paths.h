#pragma once
// The set of one build's paths, which refuses two names that a Mac or
// Windows would take as one name (letter case, composed or decomposed
// accents), a path given twice, a file where a folder is wanted, and paths
// that break the build-file rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnel::release {

// The key by which names are compared: ASCII names in lower case; others
// lower-cased (through upper case, so that every spelling of a letter meets
// its one small form), decomposed, and with each run of combining marks in
// code point order.
std::string fold(std::string_view name);

// A build may have at most this many folders.
inline constexpr std::uint64_t kMaxBuildFolders = 262144;

class Paths {
 public:
  // Adds `path` with every folder on its way, or gives the problem as a
  // sentence. Names added before a refusal stay in the set.
  std::optional<std::string> add(std::string_view path);

  struct Spelled {
    std::string path;  // the names as they were first added
    bool is_folder = false;
    friend bool operator==(const Spelled&, const Spelled&) = default;
  };
  // The path as the set holds it, when it is there name for name.
  std::optional<Spelled> spelled(std::string_view path) const;

  // Whether `path` could be added beside what the set holds.
  bool has_room(std::string_view path) const;

  std::uint64_t folders() const { return folders_; }

 private:
  struct Key {
    std::uint32_t parent;
    std::string folded;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Entry {
    std::uint32_t id;
    std::optional<std::string> spelling;  // when it differs from the folded name
    bool is_folder;
  };
  const Entry* find(std::uint32_t parent, std::string_view name) const;

  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::uint64_t folders_ = 0;
};

}  // namespace tarnel::release
