#pragma once
// The pieces the opening's kept answers (kept_opening.h, kept_main.h) are
// keyed and recorded with: each a piece of its own, so that no two keys
// read alike.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"

namespace tarnel::context::kept {

// Adds `piece` behind its length, so that no piece can pass for two.
void add(std::string& key, std::string_view piece);
// Takes one piece that `add` wrote off the front of `bytes`; nothing when
// the bytes do not start with a whole one.
std::optional<std::string_view> take_piece(std::string_view& bytes);

// The hexadecimal SHA-256 of `bytes`: the names of kept records.
std::string hex_digest(std::string_view bytes);

// Every GIT_ variable in name order, and HOME and XDG_CONFIG_HOME, which
// say where the user's settings are; nothing when one of them may move
// git's files or give it settings.
std::optional<std::vector<std::string>> environment_pieces();

// The program as one binary file: its name, device, inode, size and
// modification time.
// A script could run any git, so nothing for one.
std::optional<std::string> program_identity(const std::filesystem::path& program);

// The run's arguments, folder and environment changes.
void add_command(std::string& key, const process::Command& command);

// A whole regular file of at most `limit` bytes, not through a link;
// nothing for a larger one or one that cannot be read.
std::optional<std::string> read_bounded(const std::filesystem::path& path, std::size_t limit);

// Replaces the record at `path` with `bytes`, unflushed (a record lost in
// a crash is asked of git again), keeping at most `most` records in its
// folder. Failures are ignored.
void keep_record(const std::filesystem::path& path, const std::string& bytes, std::size_t most);

}  // namespace tarnel::context::kept
