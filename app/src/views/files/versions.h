#pragma once
// Which versions of a file the history dialog shows, and how it words
// them: the pinned version (the one it was opened on), the one beside it,
// and the two names it compares as lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "verbs/versions/version.h"

namespace tarnel::app::views::files {

using verbs::versions::History;
using verbs::versions::Version;

// Its save's title; "In your folder" for the unsaved file.
std::string version_title(const Version& version);
// Where it came from and when, from `now_ms` (milliseconds since 1970).
std::string version_label(const Version& version, std::int64_t now_ms);

struct Shown {
  std::optional<std::size_t> beside{};
  std::optional<std::size_t> pinned{};
  friend bool operator==(const Shown&, const Shown&) = default;
};

// `opened_on` is the version id the dialog was opened with (empty: the
// folder's); `chosen` the row clicked last.
std::optional<std::size_t> pinned_row(const History& history, std::string_view opened_on);
Shown shown(const History& history, std::string_view opened_on, std::optional<std::size_t> chosen);

// An older name (none: compared with nothing) and a newer one.
struct Names {
  std::optional<std::string> older{};
  std::string newer{};
  friend bool operator==(const Names&, const Names&) = default;
};
std::optional<Names> compare_names(const History& history, std::string_view opened_on, const Shown& shown,
                                   bool on_ossel);

}  // namespace tarnel::app::views::files
