#pragma once
// One version of a file as a history listing shows it, where it came from,
// and the words for that origin in messages such as "It is already as it
// was when it was saved 2 hours ago."

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::verbs::versions {

enum class Origin : std::uint8_t {
  ThisFolder = 0,  // the file as it stands here
  Saved = 1,       // a save of the current piece of work
  Theirs = 2,      // someone else's piece of work
  Shipped = 3,     // a ship to main
};

struct Version {
  std::string id;
  std::int64_t time = 0;  // seconds since 1970
  Origin origin = Origin::ThisFolder;
  std::string work;    // the piece of work's name
  std::string person;  // who saved, made or shipped it
  std::string short_id;

  friend bool operator==(const Version&, const Version&) = default;
};

// The first seven characters of a version's id (characters, not bytes).
std::string short_id(std::string_view id);

// Newest first; versions of one time keep their listed order.
void sort_newest_first(std::vector<Version>& versions);

// Commits of the current work's own history become saves; commits of
// main's history become ships. Each gets its short id.
std::vector<Version> as_saves(std::vector<Version> commits);
std::vector<Version> as_ships(std::vector<Version> commits);

// Where a version came from, in words: "when it was saved {ago}", "in
// {person}'s "{work}"", "in "{work}", which {person} shipped {ago}", or
// "in this folder"; nothing without a version.
std::optional<std::string> describe_version_time(const std::optional<Version>& version);

}  // namespace tarnel::verbs::versions
