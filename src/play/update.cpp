/*
 * Compares the release's listing with what the old slot really holds, then either refreshes the
 * record or fills another slot from four groups: files to make, files to copy, files to keep as
 * they were found, and links. The plan speaks in indexes, `i` into the new listing and `d` into
 * the old list, so neither list may be reordered while the plan is in use. `reached` gathers the
 * new release's node ids along the way for the pruning at the end. Until the new record is
 * written, a failure leaves the old one in place.
 */
#include "play/update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/os_error.h"
#include "play/check.h"
#include "play/disk.h"
#include "play/file_list.h"
#include "play/listing.h"
#include "play/nodes.h"
#include "play/not_a_build.h"
#include "play/slot_files.h"
#include "tree/prolly_node.h"

namespace tarnel::play {

namespace fs = std::filesystem;

namespace {

// A view, not a copy: `text` must outlive it.
tree::ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The listing of a release tree under a prefix, its nodes fetched first.
TarnelResult<std::vector<Listed>> list_release(Nodes& nodes, const cas::Hash32& tree, std::string_view prefix,
                                               std::unordered_set<cas::Hash32>& reached) {
  auto seen = nodes.reach({tree}, tree::kTreeLayout, bytes_of(prefix));
  if (!seen) return std::unexpected(std::move(seen.error()));
  reached.insert(seen->begin(), seen->end());
  return check_build_paths(nodes, tree, prefix);
}

TarnelError changed_while(std::string_view path, std::string_view what) {
  return TarnelError(std::string(path) + " was changed while it was being " + std::string(what) + ".");
}

// symlink fails when anything is already at `at`, so it never replaces an entry; a caller that
// wants that must remove the old one first.
std::error_code make_link(const fs::path& at, const std::string& text) {
  return ::symlink(text.c_str(), at.c_str()) == 0 ? std::error_code{} : platform::last_error();
}

}  // namespace

TarnelResult<Brought> bring(const Home& home, const CurrentRead& current, const ReleaseIds& release,
                            const release::Target& target, Line& line, const MadeProgress& progress) {
  // Null for a damaged record as well as for none, so both go on as a first install, with nothing
  // compared or carried.
  const Current* in_use = std::get_if<Current>(&current);
  const bool damaged = std::holds_alternative<Damaged>(current);
  Nodes nodes(home.nodes(), &line);
  std::unordered_set<cas::Hash32> reached;

  auto listing = list_release(nodes, release.tree, target.prefix, reached);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const Listed* launch = find_path(*listing, target.launch);
  if (!launch || launch->spec.mode == cas::kModeSymlink) {
    return std::unexpected(not_a_build("it has no file " + escaped(target.launch) + ", which is what is to be started"));
  }
  const bool run = launch->spec.mode == cas::kModeExecutable;
  const bool keeps = disk::keeps_modes(home.folder());

  std::optional<fs::path> old_slot;
  std::vector<Laid> old_list;
  if (in_use) {
    old_slot = home.slot(in_use->slot);
    if (auto list = home.current_list(*in_use)) {
      old_list = std::move(*list);
    } else {
      // The old tree's node ids are kept out of `reached`, because only the new release's nodes
      // are to outlast the pruning. If this listing fails too, the old list stays empty and the
      // update still goes on.
      std::unordered_set<cas::Hash32> ignored;
      if (auto old = list_release(nodes, in_use->tree, in_use->target.prefix, ignored)) {
        for (const Listed& file : *old) old_list.push_back(Laid::unknown(file));
      }
    }
  }
  Checked checked = old_slot ? check_slot(*old_slot, old_list, nodes, keeps) : Checked{};

  // Compared position by position, which works because the slot's list is written in listing order
  // further down.
  bool same = old_list.size() == listing->size();
  for (std::size_t i = 0; same && i < old_list.size(); ++i) same = old_list[i].file == (*listing)[i];
  std::uint64_t damage = 0;
  for (std::size_t i = 0; i < old_list.size(); ++i) {
    // A missing file of any sort is damage, but a changed one only if it is a program. With one
    // data file gone and another one edited, the damage is 1.
    if (checked.states[i] == State::Gone ||
        (checked.states[i] == State::Changed && is_program(old_list[i].file, target.launch))) {
      ++damage;
    }
  }

  if (in_use && same && damage == 0) {
    Current record{target, release.commit, release.tree, in_use->files, in_use->slot, run};
    if (checked.changed) {
      // The list goes first because the record carries the check value that writing it returns.
      auto check = write_file_list(home.slot_file(in_use->slot, ".files"), old_list);
      if (!check) return std::unexpected(std::move(check.error()));
      record.files = *check;
    }
    // A new commit with the same files ends up here: the slot stays as it is and only the record
    // is written.
    if (record != *in_use) {
      if (auto written = home.write_current(record); !written) return std::unexpected(std::move(written.error()));
    }
    Brought brought{BroughtKind::UpToDate, line.received(), line.received(), record, {}};
    home.clear_others(in_use->slot, nodes, brought.kept);
    return brought;
  }

  // Files stored through a map need their map nodes before they can be made. The ids join
  // `reached`, or the pruning would not know that they are in use.
  std::vector<cas::Hash32> maps;
  for (const Listed& file : *listing) {
    if (file.spec.mapped && file.spec.mode != cas::kModeSymlink) maps.push_back(file.spec.id);
  }
  auto map_nodes = nodes.reach(maps, tree::kFileMapLayout, {});
  if (!map_nodes) return std::unexpected(std::move(map_nodes.error()));
  reached.insert(map_nodes->begin(), map_nodes->end());

  std::vector<Listed> old_files;
  for (const Laid& laid : old_list) old_files.push_back(laid.file);
  Plan planned = plan(*listing, old_files, checked.states, target.launch);
  std::vector<std::pair<std::size_t, std::size_t>> kept_entries;
  for (const auto& [i, d] : planned.kept) {
    const fs::path old_file = *old_slot / old_list[d].file.path;
    // `copy_quietly` would pass over a file it may not read, and the slot would then lack it when
    // the new list is drawn up. Such a file is made afresh instead.
    bool unreadable = disk::regular_file_at(old_file) && ::access(old_file.c_str(), R_OK) != 0;
    if (unreadable) planned.make.push_back(i);
    else kept_entries.emplace_back(i, d);
  }
  // The indexes added above stand at the end: 0, 4 and then 2 becomes 0, 2, 4, so files are again
  // made in listing order.
  std::sort(planned.make.begin(), planned.make.end());
  planned.kept = std::move(kept_entries);

  std::vector<const Listed*> links;
  for (std::size_t i : planned.links) links.push_back(&(*listing)[i]);
  // Done before a slot is chosen, so that a bad link stops the update while no slot has been
  // touched.
  auto texts = link_texts(line, links, old_slot ? &*old_slot : nullptr, old_list);
  if (!texts) return std::unexpected(std::move(texts.error()));

  KeptReport kept;
  auto slot_number = home.next_slot(in_use ? std::optional(in_use->slot) : std::nullopt, damaged, nodes, kept);
  if (!slot_number) return std::unexpected(std::move(slot_number.error()));
  const fs::path slot = home.slot(*slot_number);

  const release::Paths paths = paths_of(*listing);
  auto stay = sweep_slot(slot, *listing, paths);
  if (!stay) return std::unexpected(std::move(stay.error()));
  // Files an earlier attempt linked from another slot share their bytes
  // with it: writing into one would change the build in use. They go.
  if (auto shared = home.read_shared(*slot_number)) {
    for (const auto& path : *shared) {
      stay->erase(path);
      if (auto gone = disk::remove_file_by_name(slot / path); !gone) return std::unexpected(disk::disk_error(gone.error()));
    }
    // The removals must reach the disk before the note that names these files goes. Otherwise a
    // crash could bring a shared file back with nothing left to say that it is shared.
    if (auto synced = disk::sync_volume(slot); !synced) return std::unexpected(disk::disk_error(synced.error()));
    if (auto gone = disk::remove_file_by_name(home.slot_file(*slot_number, ".shared")); !gone) {
      return std::unexpected(disk::disk_error(gone.error()));
    }
  }
  // Looked up on disk again after the removals, so that `stay` names only files that are still
  // there.
  std::erase_if(*stay, [&](const std::string& path) { return !disk::regular_file_at(slot / path); });
  // These paths are filled from the old slot, so leftovers must go first. One left under a kept
  // path could otherwise pass for the kept file if the quiet copy failed.
  for (const auto& pairs : {planned.copies, planned.kept}) {
    for (const auto& [i, d] : pairs) {
      const std::string& path = (*listing)[i].path;
      if (!stay->contains(path)) continue;
      if (auto gone = disk::remove_file_by_name(slot / path); !gone) return std::unexpected(disk::disk_error(gone.error()));
      stay->erase(path);
    }
  }
  for (const Listed& file : *listing) {
    auto slash = file.path.rfind('/');
    if (slash == std::string::npos) continue;
    if (auto made = disk::create_folders(slot, file.path.substr(0, slash)); !made) {
      return std::unexpected(disk::disk_error(made.error()));
    }
  }

  std::uint64_t total = 0;
  for (std::size_t i : planned.make) total += (*listing)[i].spec.size;
  Maker maker({&line, &nodes, slot, old_slot, &old_list, &*stay, keeps, total, progress});
  // Files are made in groups of at most 8 GiB, and a larger file gets a group to itself. With
  // files of 5, 2 and 3 GiB, the first two make 7; the third would make 10, so they are made first
  // and it begins a new group.
  std::vector<const Listed*> group;
  std::uint64_t group_bytes = 0;
  auto make_group = [&]() -> TarnelResult<void> {
    if (group.empty()) return {};
    auto made = maker.make(group);
    group.clear();
    group_bytes = 0;
    return made;
  };
  for (std::size_t i : planned.make) {
    const Listed& file = (*listing)[i];
    if (!group.empty() && group_bytes + file.spec.size > kGroupBytes) {
      if (auto made = make_group(); !made) return std::unexpected(std::move(made.error()));
    }
    group.push_back(&file);
    group_bytes += file.spec.size;
  }
  // The last group never meets the limit inside the loop, so it is made here.
  if (auto made = make_group(); !made) return std::unexpected(std::move(made.error()));

  std::vector<std::string> shared;
  for (const auto& [i, d] : planned.copies) shared.push_back((*listing)[i].path);
  // Noted before the first link is made: if this attempt is cut short, the next one finds the note
  // and removes these files rather than write into bytes the old slot shares.
  if (auto noted = home.note_shared(*slot_number, shared); !noted) return std::unexpected(std::move(noted.error()));

  auto copied = disk::in_parallel(planned.copies.size(), [&](std::size_t c) -> TarnelResult<void> {
    const auto& [i, d] = planned.copies[c];
    const Listed& file = (*listing)[i];
    const Laid& old = old_list[d];
    const fs::path from = *old_slot / old.file.path;
    const fs::path to = slot / file.path;
    // Hard links to one file share its mode, so a chmod through the new name would reach the old
    // slot too. The mode is therefore set only where the two differ.
    const bool modes_equal = old.file.spec.mode == file.spec.mode;
    if (auto done = disk::link_or_copy(from, to, modes_equal); !done) return std::unexpected(disk::disk_error(done.error()));
    if (!modes_equal && keeps && ::chmod(to.c_str(), file.spec.mode == cas::kModeExecutable ? 0755 : 0644) != 0) {
      return std::unexpected(disk::disk_error(platform::last_error()));
    }
    // Compared with the time the check saw on disk, not the recorded stamp,
    // which is 0 for a file touched moments before.
    auto again = disk::regular_file_at(from);
    if (!again || again->modified_ns != checked.seen_ns[d]) return std::unexpected(changed_while(old.file.path, "brought up to date"));
    return {};
  });
  if (!copied) return std::unexpected(std::move(copied.error()));

  NotedLinks noted;
  for (const auto& [i, d] : planned.kept) {
    const fs::path from = *old_slot / old_list[d].file.path;
    if (old_list[d].file.spec.mode == cas::kModeSymlink) {
      if (auto text = link_text(from)) noted.emplace_back((*listing)[i].path, *text);
      continue;
    }
    if (auto done = copy_quietly(from, slot / (*listing)[i].path); !done) return std::unexpected(std::move(done.error()));
  }
  if (in_use) {
    // Runs after the made, copied and kept files are in place, since it fills only paths where
    // nothing is yet.
    auto carried = carry(*old_slot, slot, old_list, paths);
    if (!carried) return std::unexpected(std::move(carried.error()));
    noted.insert(noted.end(), carried->begin(), carried->end());
  }
  for (std::size_t i : planned.links) {
    const Listed& file = (*listing)[i];
    (void)disk::remove_file_by_name(slot / file.path);
    // `at` finds every text, because `link_texts` fails unless it has one for each link.
    if (auto error = make_link(slot / file.path, texts->at(file.spec.id))) return std::unexpected(disk::disk_error(error));
  }
  // Failures are passed over here: where the build or a carried file already holds the path, the
  // noted link gives way. A kept link that could not be made is still caught below, as its path is
  // then missing.
  for (const auto& [path, text] : noted) {
    auto slash = path.rfind('/');
    if (slash != std::string::npos && !disk::create_folders(slot, path.substr(0, slash))) continue;
    (void)make_link(slot / path, text);
  }
  // The slot's contents must be on disk before a record names it, or a power cut could leave the
  // record pointing at a half-written build.
  if (auto synced = disk::sync_volume(slot); !synced) return std::unexpected(disk::disk_error(synced.error()));

  std::set<std::size_t> kept_new;
  for (const auto& [i, d] : planned.kept) kept_new.insert(i);
  std::set<std::size_t> link_new(planned.links.begin(), planned.links.end());
  std::vector<Laid> new_list;
  for (std::size_t i = 0; i < listing->size(); ++i) {
    const Listed& file = (*listing)[i];
    auto status = platform::status_no_follow(slot / file.path);
    if (!status) return std::unexpected(changed_while(file.path, "put together"));
    Laid laid{file, {}, false};
    if (kept_new.contains(i)) {
      laid.stamp = stamp_of(*status);
      // Marks the file as not the build's own content, so its size is not held against the listing
      // as it is for made and copied files.
      laid.differs = true;
    } else if (link_new.contains(i)) {
      if (status->kind != platform::EntryKind::Link) return std::unexpected(changed_while(file.path, "put together"));
      laid.stamp = {0, 0, file.spec.size};
    } else {
      if (status->kind != platform::EntryKind::File || status->size != file.spec.size) {
        return std::unexpected(changed_while(file.path, "put together"));
      }
      laid.stamp = stamp_of(*status);
    }
    new_list.push_back(std::move(laid));
  }
  auto files_check = write_file_list(home.slot_file(*slot_number, ".files"), new_list);
  if (!files_check) return std::unexpected(std::move(files_check.error()));
  Current record{target, release.commit, release.tree, *files_check, *slot_number, run};
  // The switch to the new slot happens here, after its files and its list are written.
  if (auto written = home.write_current(record); !written) return std::unexpected(std::move(written.error()));

  // The new slot is already the current one, so a failure to refresh the old slot's list does not
  // undo the update.
  if (checked.changed && in_use) (void)write_file_list(home.slot_file(in_use->slot, ".files"), old_list);
  // With a damaged record nothing was carried over and no slot is known to be the old one, so the
  // others are left alone.
  if (!damaged) {
    KeptReport cleared;
    home.clear_others(*slot_number, nodes, cleared);
    // The counts add up but the later text wins: 1 kept before and 2 now give 3, with the text
    // from this clearing.
    if (cleared.count > 0) kept.text = cleared.text;
    kept.count += cleared.count;
  }
  prune_nodes(home.nodes(), reached);

  Brought brought;
  // The same listing can only get this far with damage above 0, so it means files were put back.
  // Three missing files give a count of 3; the other kinds count bytes received.
  brought.kind = !in_use ? BroughtKind::Installed : same ? BroughtKind::PutBack : BroughtKind::Updated;
  brought.received = line.received();
  brought.count = brought.kind == BroughtKind::PutBack ? damage : brought.received;
  brought.record = record;
  brought.kept = kept;
  return brought;
}

}  // namespace tarnel::play
