#pragma once
// What a slot folder holds besides the build's own files: the player's
// files carried from the old slot, the texts of the build's links, and the
// leftovers of an earlier attempt at the slot being built.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "play/line.h"
#include "play/listed.h"
#include "release/paths.h"

namespace tarnel::play {

using NotedLinks = std::vector<std::pair<std::string, std::string>>;

release::Paths paths_of(const std::vector<Listed>& list);

// Copies the old slot's files that are not the old build's own to the new
// slot, where the new build leaves room; gives the links met, to be made.
TarnelResult<NotedLinks> carry(const std::filesystem::path& old_slot, const std::filesystem::path& new_slot,
                               const std::vector<Laid>& old_list, const release::Paths& new_paths);
TarnelResult<std::map<cas::Hash32, std::string>> link_texts(Line& line, const std::vector<const Listed*>& links,
                                                            const std::filesystem::path* old_slot,
                                                            const std::vector<Laid>& old_list);
// Leaves only regular files at the build's paths; gives their paths.
TarnelResult<std::set<std::string>> sweep_slot(const std::filesystem::path& slot, const std::vector<Listed>& listing,
                                               const release::Paths& paths);
// A copy whose only failure that counts is a full disk.
TarnelResult<void> copy_quietly(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarnel::play
