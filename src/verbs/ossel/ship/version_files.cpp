/*
 * Turns a commit id into the list of paths in that commit's tree, reading ".meta" files along the
 * way when GUIDs are wanted. The id leads to a tree root, the root to its entries, and each entry
 * adds a path and perhaps a pair of path and GUID. Any failed read ends the whole listing with its
 * error.
 */
#include "verbs/ossel/ship/version_files.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ossel/content.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::verbs::ossel::ship {
namespace {

namespace content = tarnel::ossel::content;

constexpr std::string_view kGuidLead = "guid: ";

// Gives the first line that begins with "guid: " exactly, so an indented one is passed over. A
// last line without a newline is still looked at, since substr with npos takes the rest.
std::optional<std::string> guid_in(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.starts_with(kGuidLead)) return std::string(text::trim(line.substr(kGuidLead.size())));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool may_hold_guid(const std::string& path, const content::EntryValue& entry) {
  return entry.is_file() && path.ends_with(".meta") && entry.as_file().size <= kMaxMetaLen;
}

}  // namespace

TarnelResult<inspect::Files> version_files(tarnel::ossel::Ossel& handle, std::string_view version,
                                           bool guids) {
  const std::optional<cas::Hash32> id = cas::Hash32::from_hex(version);
  if (!id) return std::unexpected(TarnelError("A commit is not named as one.").kind(ErrorKind::Broken));
  const cas::Hash32 root = TARNEL_TRY(handle.tree_root_of(*id));
  auto entries = TARNEL_TRY(content::files_under(handle, root));

  std::vector<std::string> paths;
  std::vector<std::pair<std::string, std::string>> found;
  paths.reserve(entries.size());
  for (auto& [path, entry] : entries) {
    if (guids && may_hold_guid(path, entry)) {
      const platform::Bytes bytes = TARNEL_TRY(content::read_whole(handle, entry.as_file()));
      const std::string text = text::utf8_lossy(std::string_view(
          reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (std::optional<std::string> guid = guid_in(text)) found.emplace_back(path, std::move(*guid));
    }
    // The path is moved away only now, because the check, and the copy kept in found, need it
    // first.
    paths.push_back(std::move(path));
  }
  return inspect::Files::of_paths(std::move(paths)).with_guids_of(found);
}

}  // namespace tarnel::verbs::ossel::ship
