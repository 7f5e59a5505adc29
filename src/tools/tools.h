#pragma once
// Where the system keeps its per-user files and where it looks for the
// outside programs it runs.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::tools {

// Folders where package managers put programs that a desktop launch's
// "PATH" often lacks, looked at after "PATH" itself.
std::span<const std::string_view> extra_folders();

// "TARNEL_HOME" when set and not empty, else ".tarnel" in the user's home
// folder; none when neither exists.
std::optional<std::filesystem::path> home();

// "tools/bin" under home(): where the system's own set-up installs programs.
std::optional<std::filesystem::path> own_folder();

// The entries of "PATH" in order, as written (empty ones included); none
// when it is unset.
std::vector<std::filesystem::path> path_entries();

// The entries of "PATH" in order, then extra_folders() and own_folder(),
// each added only when no equal path (part by part) is listed already.
std::vector<std::filesystem::path> folders();

// The "PATH" for child processes: folders() joined with ":"; when an entry
// holds ":" itself, the process's own "PATH" unchanged, or "" when unset.
std::string search_path();

// The first of folders() in which `name` is an existing file (links are
// followed); whether it may be executed is not tested. Empty and relative
// entries are passed over: they name folders relative to wherever the
// process stands, such as a game folder whose files are not ours to run.
std::optional<std::filesystem::path> find(std::string_view name);

// find("git"), or the bare name so that starting it fails with the
// system's own error.
std::filesystem::path git();

}  // namespace tarnel::tools
