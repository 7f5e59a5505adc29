#include "git/plain_index.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "git/config_entries.h"
#include "git/index_file.h"
#include "git/index_shape.h"

namespace tarnel::git {
namespace {

// Settings under which a walk of the folder keeps or reads more of the
// index than the paths it names, or matches paths as a pathspec would not.
constexpr std::array<std::string_view, 7> kIndexSettings = {
    "core.untrackedcache", "core.fsmonitor", "core.splitindex",  "core.ignorecase",
    "core.sparsecheckout", "index.sparse",   "feature.manyfiles"};

// Extensions that a walk of the folder refreshes (the untracked cache, the
// monitor's token), or that change which entries a path names (sparse
// folders) or where the entries are kept (a split index).
constexpr std::array<std::string_view, 4> kWalkedExtensions = {"UNTR", "FSMN", "sdir", "link"};

// An index of longer ids is not one git::index_shape reads.
bool unplain_setting(const ConfigEntry& entry) {
  if (entry.key == "extensions.objectformat") return entry.value != "sha1";
  return std::find(kIndexSettings.begin(), kIndexSettings.end(), entry.key) !=
             kIndexSettings.end() &&
         entry.value != "false";
}

// A submodule's commit is staged by "add -A" even where the settings hide
// its change from the status, and its untracked files count in the status.
bool plain_index_file(const std::filesystem::path& index) {
  MappedIndex mapped(index);
  std::optional<std::string_view> bytes = mapped.bytes();
  if (!bytes) return false;
  std::optional<IndexShape> shape = index_shape(*bytes);
  if (!shape || shape->submodules) return false;
  return std::ranges::none_of(shape->extensions, [](const std::string& signature) {
    return std::ranges::find(kWalkedExtensions, signature) != kWalkedExtensions.end();
  });
}

}  // namespace

bool plain_index(std::string_view listing, const std::filesystem::path& index) {
  if (std::getenv("GIT_INDEX_FILE") != nullptr) return false;
  if (std::ranges::any_of(read_config_entries(listing), unplain_setting)) return false;
  return plain_index_file(index);
}

}  // namespace tarnel::git
