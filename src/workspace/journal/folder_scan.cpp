#include "workspace/journal/folder_scan.h"

#include <algorithm>
#include <memory>

#include "names/macos_metadata.h"
#include "text/text.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

// A folder that is gone, or that something other than a folder took the
// place of, is reported as deleted rather than failing the scan.
bool folder_is_gone(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::too_many_symbolic_link_levels;
}

bool never_in_a_game(std::string_view name) {
  return !text::is_utf8(name) || is_reserved(name) || names::is_macos_metadata(name);
}

// Walk order: by bytes, with "/" below every other byte, so that a folder
// comes right before what lies inside it and before any name that merely
// begins with the folder's name.
bool walks_before(std::string_view a, std::string_view b) {
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return rank(x) < rank(y); });
}

}  // namespace

void FirstFailure::offer(std::string_view path, const std::error_code& error) {
  std::lock_guard lock(mutex_);
  if (error_ && !walks_before(path, path_)) return;
  path_ = path;
  error_ = error;
}

bool FirstFailure::known_before(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return error_ && walks_before(path_, path);
}

std::optional<std::error_code> FirstFailure::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void add_all_deleted(const Journal::Files& files, std::string_view slash_prefix,
                     std::vector<std::string>& deleted) {
  for (auto at = files.lower_bound(slash_prefix);
       at != files.end() && at->first.starts_with(slash_prefix); ++at)
    deleted.emplace_back(at->first);
}

void FolderScan::walk(FolderJob job, std::vector<FolderJob>& found) {
  if (shared_.failure.known_before(job.path())) return;
  auto opened = job.parent->open_inside(job.name().c_str());
  job.parent.reset();  // not kept open while this folder's own folders are walked
  walk_opened(job.slash_prefix, std::move(opened), found);
}

void FolderScan::walk_opened(const std::string& slash_prefix,
                             std::expected<platform::FolderListing, std::error_code> opened,
                             std::vector<FolderJob>& found) {
  if (!opened) {
    if (folder_is_gone(opened.error())) {
      add_all_deleted(shared_.journal.files(), slash_prefix, lists_.deleted);
    } else {
      shared_.failure.offer(path_of(slash_prefix, ""), opened.error());
    }
    return;
  }
  auto listing = std::make_shared<platform::FolderListing>(std::move(*opened));
  if (!list(*listing, slash_prefix) || !read_statuses(*listing, slash_prefix)) return;
  leave_out_ignored(slash_prefix);
  std::ranges::sort(listed_, {}, [&](const Listed& entry) { return name_of(entry); });
  compare_with_journal(slash_prefix);
  report_added_and_folders(listing, slash_prefix, found);
}

std::string_view FolderScan::name_of(const Listed& entry) const {
  return std::string_view(names_).substr(entry.name_at, entry.name_len);
}

const char* FolderScan::c_name_of(const Listed& entry) const {
  return names_.c_str() + entry.name_at;
}

// The journal asks for a folder's names in nearly the order they are
// listed in (a folder's own name sorts after names it begins, "a" after
// "a.txt", in the journal), so the entry after the last one found is tried
// before a search.
FolderScan::Listed* FolderScan::find(std::string_view name) {
  if (next_found_ < listed_.size() && name_of(listed_[next_found_]) == name)
    return &listed_[next_found_++];
  auto at = std::ranges::lower_bound(listed_, name, {},
                                     [&](const Listed& entry) { return name_of(entry); });
  if (at == listed_.end() || name_of(*at) != name) return nullptr;
  next_found_ = static_cast<std::size_t>(at - listed_.begin()) + 1;
  return &*at;
}

// The game path of `name` in the folder; for an empty name, the folder's own.
const std::string& FolderScan::path_of(std::string_view slash_prefix, std::string_view name) {
  if (name.empty()) {
    path_.assign(slash_prefix.substr(0, slash_prefix.empty() ? 0 : slash_prefix.size() - 1));
  } else {
    path_.assign(slash_prefix);
    path_ += name;
  }
  return path_;
}

// Names that can never be part of a game are dropped here, before anything
// else is asked about them.
bool FolderScan::list(platform::FolderListing& listing, const std::string& slash_prefix) {
  listed_.clear();
  names_.clear();
  for (;;) {
    auto entry = listing.next_entry();
    if (!entry) {
      shared_.failure.offer(path_of(slash_prefix, ""), entry.error());
      return false;
    }
    if (entry->name.empty()) return true;
    if (never_in_a_game(entry->name)) continue;
    Listed listed;
    listed.name_at = static_cast<std::uint32_t>(names_.size());
    listed.name_len = static_cast<std::uint32_t>(entry->name.size());
    listed.kind = entry->kind;
    names_ += entry->name;
    names_.push_back('\0');  // for the calls that take a C string
    listed_.push_back(listed);
  }
}

// Every entry but a folder has its status read: the stamp needs it, and an
// entry that cannot be looked at fails the scan whether the journal has it
// or not. A folder the listing names as one needs none: opening it tells
// the rest. An entry gone meanwhile is passed over.
bool FolderScan::read_statuses(const platform::FolderListing& listing,
                               const std::string& slash_prefix) {
  for (Listed& entry : listed_) {
    if (entry.is_folder()) continue;
    auto status = platform::status_in(listing.fd(), c_name_of(entry));
    if (!status) {
      if (status.error() == std::errc::no_such_file_or_directory) {
        entry.left_out = true;
        continue;
      }
      shared_.failure.offer(path_of(slash_prefix, name_of(entry)), status.error());
      return false;
    }
    entry.kind = status->kind;
    entry.status = *status;
  }
  return true;
}

void FolderScan::leave_out_ignored(const std::string& slash_prefix) {
  if (const IgnoreTest& ignore = shared_.journal.ignore()) {
    std::lock_guard lock(shared_.ignore_lock);
    for (Listed& entry : listed_) {
      if (!entry.left_out && ignore(path_of(slash_prefix, name_of(entry)), entry.is_folder()))
        entry.left_out = true;
    }
  }
  std::erase_if(listed_, [](const Listed& entry) { return entry.left_out; });
}

// The journal's paths under the folder are one run of its sorted map. A path
// with no further "/" is a file of this folder; the rest come in one run per
// sub-folder, which is passed over whole (the sub-folder's own walk compares
// it) or, when the sub-folder is not there, reported deleted whole.
void FolderScan::compare_with_journal(const std::string& slash_prefix) {
  const Journal::Files& files = shared_.journal.files();
  next_found_ = 0;
  auto at = files.lower_bound(slash_prefix);
  while (at != files.end() && at->first.starts_with(slash_prefix)) {
    const std::string_view rest = std::string_view(at->first).substr(slash_prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      compare_file(at->first, rest, at->second);
      ++at;
      continue;
    }
    const std::string_view sub_prefix =
        std::string_view(at->first).substr(0, slash_prefix.size() + slash + 1);
    const Listed* sub = find(rest.substr(0, slash));
    if (sub && sub->is_folder()) {
      // Past every path under the sub-folder: its prefix with the "/" raised
      // to the next byte, "0".
      std::string past(sub_prefix);
      past.back() = '0';
      at = files.lower_bound(past);
      continue;
    }
    for (; at != files.end() && at->first.starts_with(sub_prefix); ++at)
      lists_.deleted.emplace_back(at->first);
  }
}

void FolderScan::compare_file(std::string_view path, std::string_view name, const Entry& entry) {
  Listed* found = find(name);
  if (!found || found->is_folder()) {
    lists_.deleted.emplace_back(path);
    return;
  }
  found->in_journal = true;
  if (Journal::differs(entry, *found->status)) lists_.changed.emplace_back(path);
}

// Folders are handed over last name first, so that a thread, taking the last
// one handed over, walks them in name order.
void FolderScan::report_added_and_folders(
    const std::shared_ptr<const platform::FolderListing>& listing, const std::string& slash_prefix,
    std::vector<FolderJob>& found) {
  for (auto entry = listed_.rbegin(); entry != listed_.rend(); ++entry) {
    if (entry->is_folder()) {
      found.push_back({listing, path_of(slash_prefix, name_of(*entry)) + "/"});
    } else if (!entry->in_journal) {
      lists_.added.push_back(path_of(slash_prefix, name_of(*entry)));
    }
  }
}

}  // namespace tarnel::workspace::journal
