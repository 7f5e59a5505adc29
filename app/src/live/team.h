#pragma once
// The teammates' presence as the window sees it: who is editing what right
// now, and which of their files and scene parts meet this computer's own
// unsaved work ("near" it). Everything that came from other computers is
// bounded, so a busy or hostile server cannot make the window slow.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tolva_client/presence.h"

namespace tarnel::app::live {

using tolva_client::Presence;

// Works kept in the presence and gone maps, presences taken from one look,
// and paths and scene parts read from each presence.
inline constexpr std::size_t kMost = 500;

struct Near {
  std::string work;
  std::string target;  // a whole file, or a part of a scene
  // The teammate; none when it is the user on another computer or work.
  std::optional<std::string> who;
  std::optional<std::string> agent;
  // The two do not combine line by line: a scene, a part of one, or a
  // file with a preview (pictures, models, sounds).
  bool warn = false;
  friend bool operator==(const Near&, const Near&) = default;
};

// The sentence shown for an entry.
std::string said(const Near& near);
// What the notified set records for an entry.
std::string key(const Near& near);
// The same, written over `into`: a reckoning asks it of every entry, and
// one string's storage serves them all.
void key_into(const Near& near, std::string& into);
// The file a lock target names.
std::string file_of(const std::string& target);
// Whether the file gets a picture, model or sound preview, by extension.
bool has_preview(std::string_view path);

// This computer's unsaved paths and scene parts by file (in ASCII lower
// case), to find where a teammate's presence meets them.
class ByFile {
 public:
  explicit ByFile(const Presence& mine);
  // The hashes of a presence's files: its first 500 parts, then its first
  // 500 paths. Made once as a presence is heard.
  static std::vector<std::uint64_t> hashes_of(const Presence& theirs);
  // The teammate's targets that meet this computer's, in their order;
  // `hashes` as `hashes_of` gives them.
  std::vector<std::string> overlapping(const Presence& theirs, const std::vector<std::uint64_t>& hashes) const;
  std::vector<std::string> overlapping(const Presence& theirs) const { return overlapping(theirs, hashes_of(theirs)); }

 private:
  friend struct Team;
  struct File {
    std::string_view name;  // as this computer spells it
    bool has_path = false;
    std::vector<std::string_view> nodes;
  };
  // Hands `take` each of the teammate's targets that meet this computer's,
  // in their order.
  template <typename Take>
  void meet(const Presence& theirs, const std::vector<std::uint64_t>& hashes, Take&& take) const;
  // The file of a target, found ignoring ASCII case by its hash and the
  // target's file that `file_of_target` gives; none when not ours.
  template <typename FileOf>
  const File* find(std::uint64_t hash, const FileOf& file_of_target) const;
  File& add(std::string_view target);

  std::vector<File> files_;
  // Open addressing over `files_`: a slot holds a file's hash and its
  // index plus one (0 for an empty slot). Looked up without copying.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> slots_;
};

struct Team {
  using Heard = std::chrono::steady_clock::time_point;

  // Read freely; changed only through the functions below, which keep the
  // reckoning of each work until that work changes.
  std::map<std::string, std::pair<Presence, Heard>> presence;  // by work
  std::map<std::string, Heard> gone;                           // by work
  std::optional<Presence> own;
  std::vector<Near> near;

  // A teammate's presence; false when the map is full and the work new.
  bool heard(Presence presence, Heard when);
  void left(const std::string& work, Heard when);
  // A presence a look listed, unless one was heard for its work since.
  bool take(const Presence& presence, Heard when);
  // Every presence heard before `start`; all of them without one.
  void forget_heard_before(std::optional<Heard> start);
  // Rebuilds `near` from the presence map and `own`; `me` is the user's
  // name, whose other works are named without a teammate. Only the works
  // heard since the last time are compared again, unless `own` or `me`
  // changed.
  void reckon(const std::string& me);
  // The presences with something unsaved, by work.
  std::vector<const Presence*> editing() const;

 private:
  // A target of a teammate that meets this computer's: its place among
  // the presence's compared targets, and whether it is warned of.
  struct Found {
    std::uint32_t index;
    bool warn;
  };
  std::map<std::string, std::vector<Found>> found_;           // by work, as last reckoned
  std::map<std::string, std::vector<std::uint64_t>> hashes_;  // by work
  std::map<std::string, std::vector<char>> warned_;           // by work, in the order of its hashes
  std::set<std::string> changed_;
  std::optional<Presence> reckoned_own_;
  std::string reckoned_me_;
};

// What one presence has open, in words: its scene parts, then its files
// that none of those parts lies in.
std::vector<std::string> open_in(const Presence& presence);

}  // namespace tarnel::app::live
