#pragma once
// How the views word the things they all show: times ago, counted nouns,
// large-file transfers, held files and parts of scenes, lists of names.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/progress.h"

namespace tarnel::app::words {

// How long ago a Unix time (seconds) was, from `now_ms` (milliseconds
// since 1970); the second form reads the clock.
std::string ago(std::int64_t when_seconds, std::int64_t now_ms);
std::string ago(std::int64_t when_seconds);

// The stem's ".one" text for exactly 1, else its ".other", with the count.
std::string counted(std::string_view stem, std::uint64_t count);

std::string figures(const context::Progress& progress);
std::string progress(const context::Progress& progress);

// A lock target: a path, then optionally "#" and a part (a scene node's
// escaped path), then optionally "#" and a property.
bool is_part(std::string_view target);
std::string part(std::string_view target);

// One escaped node name in plain text: "%2F" is "/", "%23" "#", "%25" "%",
// and "%00" the empty name.
std::string plain(std::string_view name);
std::string plain_node_path(std::string_view path);

// The first `shown` names joined, with how many more when some are left out.
std::string file_list(std::span<const std::string> names, std::size_t shown);
std::string file_list(std::span<const std::string_view> names, std::size_t shown);

}  // namespace tarnel::app::words
