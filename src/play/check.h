#pragma once
// Checking a slot's files against its list: a file whose stamps have not
// moved keeps its verdict; any other is read and hashed piece by piece.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_status.h"
#include "play/listed.h"
#include "tree/block_store.h"

namespace tarnel::play {

struct Checked {
  std::vector<State> states;
  // The modification time each regular file had on disk when looked at
  // (0 for others), which a later look compares with to see it unmoved.
  std::vector<std::int64_t> seen_ns;
  bool changed = false;  // some entry took new stamps or a new flag
};

Checked check_slot(const std::filesystem::path& slot, std::vector<Laid>& list, tree::BlockStore& nodes,
                   bool keeps_modes);
bool file_matches(const std::filesystem::path& path, const Listed& entry, tree::BlockStore& nodes);
std::optional<std::string> link_text(const std::filesystem::path& path);
// The stamps to record for a file just made or looked at: one written in
// the last moments may still change within the same time, so it is read
// again next time.
Stamp stamp_of(const platform::FileStatus& status);

}  // namespace tarnel::play
