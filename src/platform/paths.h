#pragma once
// Small questions about paths that several foundation modules ask.

#include <filesystem>
#include <optional>

namespace tarnel::platform {

// The user's home folder: "HOME" when set and not empty, else the password
// database's entry for this user; none when neither gives one.
std::optional<std::filesystem::path> user_home();

// Equal part by part: repeated separators, a trailing separator and "."
// parts after the first do not count; ".." is not folded.
bool same_parts(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tarnel::platform
