// Tidying the gutter's objects: each projection writes the objects of one
// version, and those of the versions before it would otherwise pile up.

#include <filesystem>
#include <system_error>
#include <vector>

#include "dewrap/deflate.h"
#include "git_bridge/layout.h"
#include "platform/file_io.h"

namespace tarnel::git_bridge {
namespace {

constexpr std::size_t kMaxTreeLen = 64u << 20;

// The ids of the sub-folders a tree object names; none when it cannot be
// read.
std::vector<ObjectId> folders_of(const std::filesystem::path& object) {
  std::vector<ObjectId> folders;
  auto packed = platform::read_file(object);
  if (!packed) return folders;
  const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(packed->data()), packed->size());
  auto bytes = dewrap::deflate::decompress_zlib_with_dict(input, std::nullopt, kMaxTreeLen);
  if (!bytes) return folders;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // A header ending in a NUL comes before the entries, so they start one byte after it.
  std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return folders;
  ++at;
  // An entry is its mode, a space, its name, a NUL and 20 raw id bytes. With "40000 src" starting
  // at 8, the space is at 13, the NUL at 17, the id fills 18 to 37, and the next entry starts at
  // 17 + 21 = 38.
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    const std::size_t nul = text.find('\0', at);
    if (space == std::string_view::npos || nul == std::string_view::npos || nul + 21 > text.size()) break;
    if (text.substr(at, space - at) == "40000") {
      ObjectId id{};
      std::copy_n(bytes->data() + nul + 1, id.size(), id.begin());
      folders.push_back(id);
    }
    at = nul + 21;
  }
  return folders;
}

bool is_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

// Marks first, then sweeps: tree ids are gathered downwards from `root_trees`, then loose objects
// that are neither gathered nor in `keep` are deleted. Blobs named by the trees are not marked, so
// the caller must put those it needs in `keep`. The returned set lets project drop the marked
// trees later.
std::set<ObjectId> Layout::prune(const std::set<ObjectId>& keep, std::span<const ObjectId> root_trees) const {
  std::set<ObjectId> kept = keep;
  std::vector<ObjectId> trees(root_trees.begin(), root_trees.end());
  std::set<ObjectId> walked;
  while (!trees.empty()) {
    const ObjectId tree = trees.back();
    trees.pop_back();
    kept.insert(tree);
    // Folders with the same content share one id, so a tree can turn up twice. `walked` is tested
    // and not `kept`, because an id given in `keep` may still have sub-folders to mark.
    if (!walked.insert(tree).second) continue;
    for (const ObjectId& folder : folders_of(object_path(tree))) trees.push_back(folder);
  }
  std::error_code error;
  for (const auto& fanout : std::filesystem::directory_iterator(folder_ / "objects", error)) {
    const std::string prefix = fanout.path().filename().string();
    // Git's "pack" and "info" folders fail this test and are passed over.
    if (prefix.size() != 2 || !is_hex(prefix)) continue;
    std::error_code listing;
    for (const auto& object : std::filesystem::directory_iterator(fanout.path(), listing)) {
      const std::string rest = object.path().filename().string();
      if (rest.size() != 38 || !is_hex(rest)) continue;
      auto id = id_of_hex(prefix + rest);
      if (!id || kept.contains(*id)) continue;
      std::error_code ignored;
      std::filesystem::remove(object.path(), ignored);
    }
  }
  return kept;
}

// Deletes by id without listing the objects folder. `keep` wins over `ids`, and an object already
// gone is no failure.
void Layout::remove_objects(std::span<const ObjectId> ids, const std::set<ObjectId>& keep) const {
  for (const ObjectId& id : ids) {
    if (keep.contains(id)) continue;
    std::error_code ignored;
    std::filesystem::remove(object_path(id), ignored);
  }
}

}  // namespace tarnel::git_bridge
