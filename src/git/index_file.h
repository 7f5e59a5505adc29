#pragma once
// git's index file read in place: mapped rather than read, since on a large
// game it is many megabytes, which a read copies into fresh memory page by
// page. git replaces the file by renaming a new one over it and never
// writes into it, so what is mapped stays as it was.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnel::git {

class MappedIndex {
 public:
  // Nothing is mapped when the file is missing, empty or not a regular file.
  explicit MappedIndex(const std::filesystem::path& index);
  ~MappedIndex();
  MappedIndex(const MappedIndex&) = delete;
  MappedIndex& operator=(const MappedIndex&) = delete;

  std::optional<std::string_view> bytes() const;
  // The whole seconds of the mapped file's last change, which git compares
  // with its entries' to tell which it cannot trust.
  std::int64_t modified_seconds() const { return modified_seconds_; }

 private:
  void* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::int64_t modified_seconds_ = 0;
};

// Whether git reads pathspecs as they are written: none of the settings of
// the environment that make every pathspec literal, a pattern, or blind to
// letter case is set.
bool pathspecs_as_written();

}  // namespace tarnel::git
