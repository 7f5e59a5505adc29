#pragma once
// Comparing two versions of one file as lines of text, for the history
// dialog (two versions side by side) and for the view of everything the
// folder's work changes. A side is a version name (the empty text is the
// file in the folder now) or absent, which stands for no file at all. The
// comparison is git's own line diff of two content objects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::versions {

// Sides larger than this are not compared as lines.
inline constexpr std::uint64_t kLargestCompared = 1'048'576;

namespace compared {
struct Same {
  friend bool operator==(const Same&, const Same&) = default;
};
struct NotText {
  friend bool operator==(const NotText&, const NotText&) = default;
};
// Unified form with every line of both sides as context, from the first
// "@@" line on; "\n" line ends.
struct Diff {
  std::string text;
  friend bool operator==(const Diff&, const Diff&) = default;
};
// A file of the work that cannot be compared at all, such as one whose
// name is no game path; `why` says so in a sentence.
struct Unreadable {
  std::string why;
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
}  // namespace compared

using Compared = std::variant<compared::Same, compared::NotText, compared::Diff, compared::Unreadable>;

struct Changed {
  std::string path;
  Compared compared;
  friend bool operator==(const Changed&, const Changed&) = default;
};

using Side = std::optional<std::string>;

// The git object that stands for one side: the empty content for an
// absent side or a version without the file; nothing when the side is
// not compared as lines (too large, binary, or a large file's content).
// Only content objects are written into git's store.
TarnelResult<std::optional<std::string>> comparable_object(context::Context& context, const Side& version,
                                                           std::string_view path);

// Lines only in `first` are marked "-", lines only in `second` "+".
TarnelResult<Compared> compare(context::Context& context, std::string_view path, const Side& first,
                               const Side& second);

// Each path's file now against where the folder's work left main (an
// empty file when there is no such point), in the order given; the first
// error ends the call.
TarnelResult<std::vector<Changed>> compare_work(context::Context& context, const std::vector<std::string>& paths);

// compare_work of every file the folder's work changes, saved or not; a
// file of the work whose path is no game path is Unreadable, and the
// others are still compared.
TarnelResult<std::vector<Changed>> compare_my_work(context::Context& context);

// git's diff output read: Diff from the first "@@" line, NotText for its
// "Binary files" line before that, Same otherwise.
Compared read_diff(std::string_view output);

// The text with every carriage return before a line feed dropped, so that
// line ends never show as differences.
std::string without_carriage_returns(std::string_view text);

}  // namespace tarnel::verbs::versions
