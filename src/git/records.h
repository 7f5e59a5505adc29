#pragma once
// Readings of git's NUL-separated answers ("-z" forms). Paths in them are
// written as they are, so names with tabs, line feeds, quotes or non-ASCII
// characters come through whole. The readers never fail: records that do
// not read as expected are skipped or kept with short fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnel::git {

// `text` split at every NUL byte, empty pieces dropped.
std::vector<std::string> split_nul(std::string_view text);

// A set of index stages: bit n is set when stage n is present (1 the common
// ancestor, 2 this side, 3 the other side). Stages above 7 are not kept.
struct Stages {
  std::uint8_t bits = 0;

  bool has(unsigned stage) const { return stage < 8 && (bits >> stage & 1) != 0; }
  void add(unsigned stage) {
    if (stage < 8) bits = static_cast<std::uint8_t>(bits | 1u << stage);
  }
  friend bool operator==(const Stages&, const Stages&) = default;
};

// The unmerged paths of the index, each once, in the order git first named
// them.
class Unmerged {
 public:
  // The stages of exactly this path.
  std::optional<Stages> get(std::string_view path) const;
  std::vector<std::string> files() const;
  const std::vector<std::pair<std::string, Stages>>& iter() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  void add(std::string_view path, unsigned stage);

 private:
  std::vector<std::pair<std::string, Stages>> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // path to its place in entries_
};

// One record of "git ls-files -u -z": "mode id stage<TAB>path".
struct UnmergedRecord {
  std::string mode;  // as git writes it, such as "100644"
  std::string id;
  unsigned stage = 0;
  std::string path;
  friend bool operator==(const UnmergedRecord&, const UnmergedRecord&) = default;
};
// Nothing for a record without a tab, three fields before it and a stage
// number.
std::optional<UnmergedRecord> read_unmerged_record(std::string_view record);

// The records of "git ls-files -u -z".
Unmerged read_unmerged(const std::vector<std::string>& records);

// One entry of "git status --porcelain=v1 -z".
struct StatusEntry {
  std::string code;  // the two status letters, such as " M", "R ", "??"
  std::string path;  // relative to the repository's top folder
  bool untracked = false;

  friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

// The records of "git status --porcelain=v1 -z"; the record after a rename
// or copy (the old path) is read and dropped.
std::vector<StatusEntry> read_status_entries(const std::vector<std::string>& records);

}  // namespace tarnel::git
