#pragma once
// One version of a file as its history lists it (what is unsaved here, a
// save of this folder's work, a teammate's unshipped work, or a ship on
// main), and the words for where a version came from, as in "It is
// already as it was when it was saved 2 hours ago."
//
// A version is named by a text everywhere in this module: the empty text
// is the file in the folder now; any other text is a git revision.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::verbs::versions {

enum class VersionKind : std::uint8_t {
  Unsaved = 0,   // changes in the folder not saved yet
  Saved = 1,     // a save of the folder's own work, not on main
  Teammate = 2,  // a teammate's piece of work that has not shipped
  Shipped = 3,   // a version on main
};

struct Version {
  std::string commit;    // full id; empty for the unsaved state
  std::string short_id;  // its first 7 characters
  std::string title;     // the subject, or a teammate's work in words
  std::string author;
  std::string object;    // the file's content id here; empty when there is no file
  std::string before;    // the content id just before this version; empty when there was no file
  std::optional<std::string> agent;
  std::optional<std::string> work;  // a teammate's branch
  std::int64_t when = 0;            // seconds since 1970; 0 when unknown
  bool deleted = false;
  bool in_folder = false;  // the folder holds this version's content now
  VersionKind kind = VersionKind::Unsaved;

  friend bool operator==(const Version&, const Version&) = default;
};

struct History {
  std::string path;
  std::vector<Version> versions;  // unsaved, saves, teammates, ships; newest first within each
};

// The first seven characters of a version's id (characters, not bytes).
std::string short_id(std::string_view id);

// Newest first; versions of one time keep their listed order.
void sort_newest_first(std::vector<Version>& versions);

// The history entry of `commit`, if the history lists it.
std::optional<Version> listed_version(const History& history, std::string_view commit);

// Where a version came from, in words: "when it was saved {ago}", "in
// {author}'s "{title}"", "in "{title}", which {author} shipped {ago}", "in
// this folder", or "then" for a version the history does not list.
std::string describe_version_time(const std::optional<Version>& version);

}  // namespace tarnel::verbs::versions
