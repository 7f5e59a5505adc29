#pragma once
// What kind of entry a path names, links followed; a path whose metadata
// cannot be read names nothing. For questions whose answer only decides
// what to look at next, never for what to trust.

#include <filesystem>

namespace tarnel::platform {

bool has_entry(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);

}  // namespace tarnel::platform
