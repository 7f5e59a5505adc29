#include <algorithm>

#include "names/macos_metadata.h"
#include "platform/try.h"
#include "text/text.h"
#include "workspace/journal/scanner.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

// A folder that is gone, or that something other than a folder took the
// place of, is reported as deleted rather than failing the scan.
bool folder_is_gone(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::too_many_symbolic_link_levels;
}

void sort_once(std::vector<std::string>& paths) {
  std::ranges::sort(paths);
  paths.erase(std::ranges::unique(paths).begin(), paths.end());
}

bool contains(const std::vector<std::string>& sorted, std::string_view name) {
  return std::ranges::binary_search(sorted, name, std::less<>());
}

}  // namespace

WorkspaceResult<ScanResult> Journal::scan() const {
  Scanner scanner(*this);
  TARNEL_TRY(scanner.walk(""));
  return std::move(scanner).finish();
}

bool Scanner::kept_out(std::string_view name, std::string_view path, bool is_folder) const {
  if (is_reserved(name) || names::is_macos_metadata(name)) return true;
  return journal_.ignore() && journal_.ignore()(path, is_folder);
}

WorkspaceResult<void> Scanner::walk(std::string_view folder) {
  // The game folder itself may be reached through a link; nothing inside it.
  auto opened = platform::FolderListing::open(journal_.folder());
  std::size_t start = 0;
  while (start < folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) slash = folder.size();
    const std::string part(folder.substr(start, slash - start));
    if (kept_out(part, folder.substr(0, slash), true)) return {};
    if (opened) opened = opened->open_inside(part.c_str());
    start = slash + 1;
  }
  const std::string slash_prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  return walk_found(slash_prefix, std::move(opened));
}

WorkspaceResult<void> Scanner::walk_found(
    const std::string& slash_prefix, std::expected<platform::FolderListing, std::error_code> opened) {
  if (!opened) {
    if (!folder_is_gone(opened.error())) return std::unexpected(WorkspaceError::from_io(opened.error()));
    all_deleted(slash_prefix);
    return {};
  }
  platform::FolderListing& listing = *opened;
  const Journal::Files& files = journal_.files();
  std::vector<std::string> files_seen;
  std::vector<std::string> folders_seen;
  std::string path = slash_prefix;
  for (;;) {
    const std::string_view name = TARNEL_TRY(listing.next());
    if (name.empty()) break;
    if (!text::is_utf8(name)) continue;
    std::string name_text(name);  // the listing's view ends at the next entry
    auto status = platform::status_in(listing.fd(), name_text.c_str());
    if (!status) {
      if (status.error() == std::errc::no_such_file_or_directory) continue;
      return std::unexpected(WorkspaceError::from_io(status.error()));
    }
    path.resize(slash_prefix.size());
    path += name_text;
    const bool is_folder = status->kind == platform::EntryKind::Folder;
    if (kept_out(name_text, path, is_folder)) continue;
    if (is_folder) {
      TARNEL_TRY(walk_found(path + "/", listing.open_inside(name_text.c_str())));
      folders_seen.push_back(std::move(name_text));
    } else if (auto entry = files.find(path); entry == files.end()) {
      lists_.added.push_back(path);
    } else {
      if (Journal::differs(entry->second, *status)) lists_.changed.push_back(path);
      files_seen.push_back(std::move(name_text));
    }
  }
  std::ranges::sort(files_seen);
  std::ranges::sort(folders_seen);
  report_missing(slash_prefix, files_seen, folders_seen);
  return {};
}

// Journal paths under the prefix are one contiguous run of the sorted map;
// each sub-folder's run is taken as a whole.
void Scanner::report_missing(const std::string& slash_prefix, const std::vector<std::string>& files_seen,
                             const std::vector<std::string>& folders_seen) {
  const Journal::Files& files = journal_.files();
  auto at = files.lower_bound(slash_prefix);
  while (at != files.end() && at->first.starts_with(slash_prefix)) {
    const std::string_view rest = std::string_view(at->first).substr(slash_prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      if (!contains(files_seen, rest)) lists_.deleted.push_back(at->first);
      ++at;
      continue;
    }
    const std::string sub_prefix = slash_prefix + std::string(rest.substr(0, slash + 1));
    if (!contains(folders_seen, rest.substr(0, slash))) all_deleted(sub_prefix);
    // Past every path under the sub-folder: the prefix with its "/" raised
    // to the next byte, "0".
    at = files.lower_bound(sub_prefix.substr(0, sub_prefix.size() - 1) + "0");
  }
}

void Scanner::all_deleted(std::string_view slash_prefix) {
  const Journal::Files& files = journal_.files();
  for (auto at = files.lower_bound(slash_prefix); at != files.end() && at->first.starts_with(slash_prefix);
       ++at) {
    lists_.deleted.push_back(at->first);
  }
}

ScanResult Scanner::finish() && {
  sort_once(lists_.changed);
  sort_once(lists_.added);
  sort_once(lists_.deleted);
  std::erase_if(lists_.changed, [&](const std::string& path) { return contains(lists_.deleted, path); });
  return std::move(lists_);
}

}  // namespace tarnel::workspace::journal
