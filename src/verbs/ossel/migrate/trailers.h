#pragma once
// Commit trailers and the records of git's history, as a git-kept game's move
// onto the hosted backend reads them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::verbs::ossel::migrate {

// The arguments of the one git run that reads the whole history. Each record
// is 0x01, the fields hash, parents, author name, author e-mail, commit time
// and message separated by 0x1F, then 0x02 and the record's raw change list,
// whose fields git separates with NUL bytes.
inline constexpr std::array<std::string_view, 11> kLogArguments = {
    "log",       "--topo-order", "--reverse",   "--raw",
    "-r",        "-z",           "--root",      "--no-renames",
    "--no-abbrev", "--diff-merges=first-parent",
    "--format=%x01%H%x1f%P%x1f%an%x1f%ae%x1f%ct%x1f%B%x02",
};

// The value of the last line of the message that begins with `key` and ": ",
// trimmed; nothing when there is no such line or its value is blank. A blank
// last value hides earlier lines with the same key. Keys match with case.
std::optional<std::string> trailer(std::string_view message, std::string_view key);

// Takes the next NUL-separated piece off the front of `raw` (the part of a
// record after 0x02), without the line feeds that lead it; nothing once
// `raw` holds no more than line feeds. Use it for a change's header piece.
std::optional<std::string_view> trim_leading(std::string_view& raw);

// Takes the next NUL-separated piece off the front of `raw` exactly as git
// wrote it. Use it for the path that follows a change's header: a file name
// may itself begin with a line feed, and trimming would move the file.
std::optional<std::string_view> next_piece(std::string_view& raw);

// "3 pieces of work in progress", "1 piece of work in progress".
std::string pieces_in_progress(std::uint64_t count);

}  // namespace tarnel::verbs::ossel::migrate
