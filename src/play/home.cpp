/*
 * Keeps one game channel's folder: numbered slots that each hold a build, a "current" record
 * naming the slot to play, a "next" record naming the slot being filled, and a "kept" folder for
 * files that could not be matched to a build. A new build gets its slot from next_slot, its list
 * and notes are written beside it, write_current makes it the one to play, and clear_others then
 * retires the rest. Lock files tie this together: one for the whole folder, and one per slot that
 * is held while the slot is in use.
 */
#include "play/home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "cas/blake3.h"
#include "json/json.h"
#include "names/macos_metadata.h"
#include "names/names.h"
#include "platform/file_io.h"
#include "play/check.h"
#include "play/disk.h"
#include "play/file_list.h"
#include "release/build_files.h"
#include "release/paths.h"
#include "text/text.h"
#include "workspace/store/store.h"

namespace tarnel::play {

namespace {

constexpr std::string_view kFormatTooNew = "This game was put here by a newer Tarnel than this one.";

bool is_folder(const fs::path& path) {
  auto status = platform::status_no_follow(path);
  return status && status->kind == platform::EntryKind::Folder;
}

// Links are not followed, so a dangling link counts as there. A status that cannot be had for
// another reason reads as not there.
bool is_there(const fs::path& path) { return platform::status_no_follow(path).has_value(); }

std::optional<std::uint32_t> slot_of(const Json& value) {
  const Json* slot = value.get("slot");
  auto n = slot ? slot->as_i64() : std::nullopt;
  if (!n || *n < 1 || *n > 4294967295LL) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::string> read_small_text(const fs::path& path, std::error_code& error) {
  auto text = platform::read_file(path);
  if (!text) {
    error = text.error();
    return std::nullopt;
  }
  // A longer text is cut at 1 MiB, not refused; the error is set only when reading fails.
  if (text->size() > 1048576) text->resize(1048576);
  return *text;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  auto sa = platform::status_no_follow(a);
  auto sb = platform::status_no_follow(b);
  if (!sa || !sb || sa->kind != sb->kind) return false;
  // Two links whose text cannot be read would compare equal as two empty results, so the second
  // test demands that there is a text.
  if (sa->kind == platform::EntryKind::Link) return link_text(a) == link_text(b) && link_text(a);
  if (sa->kind != platform::EntryKind::File || sa->size != sb->size) return false;
  auto ta = platform::read_file(a);
  auto tb = platform::read_file(b);
  return ta && tb && *ta == *tb;
}

// The kept folders there are, oldest first.
std::vector<fs::path> kept_folders_of(const fs::path& kept) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code error;
  for (fs::directory_iterator entries(kept, error); !error && entries != fs::directory_iterator();
       entries.increment(error)) {
    std::error_code kind;
    if (!entries->is_directory(kind) || entries->is_symlink(kind)) continue;
    std::error_code time_error;
    // A folder whose time cannot be read gets the least time there is, and so sorts as the oldest.
    found.emplace_back(fs::last_write_time(entries->path(), time_error), entries->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> folders;
  for (auto& [when, path] : found) folders.push_back(std::move(path));
  return folders;
}

// Only the newest kept folders stay, and never `made`: a program damaged
// anew at every play would otherwise leave one more copy each time.
void keep_the_newest(const fs::path& kept, const fs::path& made) {
  std::vector<fs::path> folders = kept_folders_of(kept);
  std::size_t over = folders.size() > kMostKeptFolders ? folders.size() - kMostKeptFolders : 0;
  for (const fs::path& folder : folders) {
    if (over == 0) break;
    // Passing over `made` does not lower `over`, so the next oldest folder goes in its place. A
    // failed removal does count, which leaves one folder too many until a later call.
    if (folder == made) continue;
    (void)disk::remove_folder(folder);
    --over;
  }
}

}  // namespace

// Wraps from 4294967295 to 1, since 0 is never a slot number.
std::uint32_t following_slot(std::uint32_t n) { return n == UINT32_MAX ? 1 : n + 1; }

// A part that is usable as a folder name stays as it is. Any other becomes its slug, "~" and 12
// hex digits of a hash over the original part, so that two parts with the same slug still get
// different folders. Changing the hash context or the length would make games already on disk
// unfindable.
std::string folder_name(std::string_view part) {
  if (names::is_install_folder_name(part) && !release::path_problem(part)) return std::string(part);
  std::string hex = cas::blake3::domain_hash("tarnel.ossel.play.files.v1",
                                             std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()))
                        .to_hex();
  return text::slug(part) + "~" + hex.substr(0, 12);
}

// Reads the number from a slot's folder or from a file beside it: "7", "+7" and "7.files" all give
// 7. Names such as "lock" or "kept", zero, and numbers above 4294967295 give none.
std::optional<std::uint32_t> slot_number_of(std::string_view name) {
  for (std::string_view ending : {".use", ".files", ".shared"}) {
    if (name.ends_with(ending)) {
      name.remove_suffix(ending.size());
      break;
    }
  }
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (error != std::errc() || end != name.data() + name.size() || n == 0) return std::nullopt;
  return n;
}

TarnelResult<Home> Home::for_game(const tolva_client::Address& address, std::string_view channel) {
  auto home = workspace::store::tarnel_home();
  if (!home) return std::unexpected(TarnelError("This computer does not say where a person's own folder is."));
  std::string host = address.host();
  // These characters are replaced before folder_name sees the host: "[::1]:80" becomes "___1__80".
  std::replace_if(host.begin(), host.end(), [](char c) { return c == ':' || c == '[' || c == ']'; }, '_');
  return Home(*home / "games" / folder_name(host) / folder_name(address.org) / folder_name(address.game) /
              folder_name(channel));
}

// Tries without waiting first, so that `waiting` is called only when someone else holds the lock.
// A folder that may not be written is a state of its own and not an error, which leaves the
// decision to the caller. TakenAfterWaiting tells the caller that another holder may have changed
// the folder in the meantime.
TarnelResult<HomeLock> Home::lock(const std::function<void()>& waiting) const {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) {
    if (error == std::errc::permission_denied || error == std::errc::read_only_file_system) return HomeLock{LockState::MayNotBeChanged, {}};
    return std::unexpected(disk::disk_error(error));
  }
  auto tried = platform::FileLock::try_take(folder_ / "lock", platform::LockMode::Exclusive);
  if (tried) return HomeLock{LockState::Taken, std::move(*tried)};
  if (tried.error() == std::errc::permission_denied || tried.error() == std::errc::read_only_file_system) {
    return HomeLock{LockState::MayNotBeChanged, {}};
  }
  if (tried.error() != std::errc::resource_unavailable_try_again) return std::unexpected(disk::disk_error(tried.error()));
  waiting();
  auto taken = platform::FileLock::take(folder_ / "lock", platform::LockMode::Exclusive);
  if (!taken) return std::unexpected(disk::disk_error(taken.error()));
  return HomeLock{LockState::TakenAfterWaiting, std::move(*taken)};
}

// Three outcomes are kept apart: no file gives an empty CurrentRead, a record with missing or bad
// members gives Damaged, and a failure to read or another format number is an error.
TarnelResult<CurrentRead> Home::read_current() const {
  std::error_code error;
  auto text = read_small_text(folder_ / "current", error);
  if (!text) {
    if (error == std::errc::no_such_file_or_directory) return CurrentRead{};
    return std::unexpected(disk::disk_error(error));
  }
  // Text that is no JSON reads as null, which is no usable record.
  auto parsed = Json::parse(*text);
  const Json null_value;
  const Json& value = parsed ? *parsed : null_value;
  // The format comes before the other members, so that a record of format 2 with different members
  // is not taken for a damaged one. A missing format is let through, and the members then decide.
  if (const Json* format = value.get("format"); format && format->as_i64() && *format->as_i64() != 1) {
    return std::unexpected(TarnelError(std::string(kFormatTooNew)).hint("Update Tarnel, then play it again."));
  }
  const Json* target_json = value.get("target");
  auto target = target_json ? release::Target::from_json(*target_json) : std::nullopt;
  if (!target || release::path_problem(target->launch)) return CurrentRead{Damaged{}};
  auto hash_of = [&](std::string_view key) -> std::optional<cas::Hash32> {
    const Json* member = value.get(key);
    auto text = member ? member->as_str() : std::nullopt;
    return text ? cas::Hash32::from_hex(*text) : std::nullopt;
  };
  auto slot = slot_of(value);
  auto commit = hash_of("commit");
  auto tree = hash_of("tree");
  auto files = hash_of("files");
  if (!slot || !commit || !tree || !files) return CurrentRead{Damaged{}};
  const Json* run = value.get("run");
  return CurrentRead{Current{*target, *commit, *tree, *files, *slot, run && run->if_bool() && *run->if_bool()}};
}

// The `files` member must be the check write_file_list returned for this slot's list, because
// current_list accepts no other. The list therefore has to be written before this record.
TarnelResult<void> Home::write_current(const Current& record) const {
  Json value = Json::obj({{"format", Json::number("1")},
                          {"slot", Json::number(std::to_string(record.slot))},
                          {"commit", Json(record.commit.to_hex())},
                          {"tree", Json(record.tree.to_hex())},
                          {"files", Json(record.files.to_hex())},
                          {"run", Json(record.run)},
                          {"target", record.target.to_json()}});
  std::string text = value.to_string() + "\n";
  return disk::write_durably(folder_ / "current", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<Laid>> Home::current_list(const Current& record) const {
  auto list = read_file_list(slot_file(record.slot, ".files"));
  // A list that is whole in itself but belongs to another laying of the slot has a different check
  // and is turned away here.
  if (!list || list->first != record.files) return std::nullopt;
  return std::move(list->second);
}

// The lock is shared, so several users can hold one slot at once. The slot counts as used only
// while the returned lock lives.
std::optional<platform::FileLock> Home::use_slot(std::uint32_t n) const {
  auto taken = platform::FileLock::take(slot_file(n, ".use"), platform::LockMode::Shared);
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

bool Home::slot_in_use(std::uint32_t n) const {
  const fs::path use = slot_file(n, ".use");
  if (!is_there(use)) return false;
  auto tried = platform::FileLock::try_take(use, platform::LockMode::Exclusive);
  // Only "try again" means that somebody holds the lock. Any other failure, such as a denied
  // permission, reads as not in use.
  return !tried && tried.error() == std::errc::resource_unavailable_try_again;
}

std::vector<std::uint32_t> Home::numbers() const {
  std::vector<std::uint32_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (auto n = slot_number_of(entry.path().filename().string())) found.push_back(*n);
  }
  std::sort(found.begin(), found.end());
  // A slot shows up once for its folder and once for each file beside it, hence the duplicates.
  // The rising order matters too: next_slot takes the last number as the greatest.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::optional<std::uint32_t> Home::read_next(std::optional<std::uint32_t> current_slot) const {
  std::error_code error;
  auto text = read_small_text(folder_ / "next", error);
  if (!text) return std::nullopt;
  auto value = Json::parse(*text);
  if (!value) return std::nullopt;
  const Json* format = value->get("format");
  auto slot = slot_of(*value);
  // A record naming the current slot is spent: that slot has been filled and taken into play, and
  // must not be handed out for filling again.
  if (!format || format->as_i64() != 1 || !slot || slot == current_slot) return std::nullopt;
  return slot;
}

// Gives the slot to lay a build in: the one already begun if it can still be used, else the first
// number that can be freed. The number is written to "next" before it is returned, so an
// interrupted laying is found again by the following call.
TarnelResult<std::uint32_t> Home::next_slot(std::optional<std::uint32_t> current_slot, bool damaged,
                                            tree::BlockStore& nodes, KeptReport& kept) const {
  auto next = read_next(current_slot);
  // With no current slot known, a begun slot that already has a file list is not reused, as it may
  // be a finished build. A .shared note that is there but cannot be read also rules the slot out.
  if (next && is_folder(slot(*next)) && (current_slot || !is_there(slot_file(*next, ".files"))) && !slot_in_use(*next) &&
      (read_shared(*next) || !is_there(slot_file(*next, ".shared")))) {
    return *next;
  }
  std::uint32_t n = 1;
  if (damaged) {
    if (next && !slot_in_use(*next) && !is_there(slot_file(*next, ".files"))) (void)remove_slot(*next);
    auto present = numbers();
    // When damaged, the search starts past all slots present, so those are left alone at first:
    // with 3, 4 and 7 it starts at 8. Otherwise it starts at 1.
    n = present.empty() ? 1 : following_slot(present.back());
  }
  std::uint32_t failures = 0;
  // Every number but the current and the used ones is tried once at most,
  // so that a full range of used slots ends the search too.
  for (std::uint64_t looked = 0; failures < kSlotTries && looked <= UINT32_MAX; ++looked, n = following_slot(n)) {
    if (n == current_slot || slot_in_use(n)) continue;
    if (is_there(slot(n))) {
      // A begun slot without a list is thrown away whole. Any other goes through retire, which
      // saves what it cannot match.
      std::error_code gone = next == n && !is_there(slot_file(n, ".files")) ? remove_slot(n) : retire(n, current_slot, nodes, kept);
      if (gone) {
        ++failures;
        continue;
      }
      if (auto synced = disk::sync_volume(folder_); !synced) return std::unexpected(disk::disk_error(synced.error()));
    }
    // Done even when there was no folder, since a list or note left from an earlier use of the
    // number would be read as the new slot's.
    if (remove_slot_records(n)) {
      ++failures;
      continue;
    }
    if (::mkdir(slot(n).c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(disk::disk_error(platform::last_error()));
    }
    std::string record = "{\"format\":1,\"slot\":" + std::to_string(n) + "}\n";
    if (auto written = disk::write_durably(folder_ / "next", std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
        !written) {
      return std::unexpected(std::move(written.error()));
    }
    return n;
  }
  return std::unexpected(TarnelError("Tarnel's folder for this game has too many builds in it that cannot be removed.")
                             .details(folder_.string()));
}

// Empties slot n without losing files that are not the build's. It first sorts every entry into
// removals and keeps, then moves the keeps out, deletes the removals, and takes the folders away
// from the deepest up. A failure on one entry does not stop the rest; the first one is returned.
std::error_code Home::retire(std::uint32_t n, std::optional<std::uint32_t> current_slot, tree::BlockStore& nodes,
                             KeptReport& kept) const {
  const fs::path top = slot(n);
  auto status = platform::status_no_follow(top);
  if (!status) return status.error() == std::errc::no_such_file_or_directory ? remove_slot_records(n) : status.error();
  if (status->kind != platform::EntryKind::Folder) return std::make_error_code(std::errc::not_a_directory);
  std::vector<Laid> list;
  if (auto read = read_file_list(slot_file(n, ".files"))) list = std::move(read->second);
  release::Paths paths;
  for (const Laid& laid : list) paths.add(laid.file.path);

  const std::vector<fs::path> earlier = kept_folders_of(folder_ / "kept");
  std::vector<std::string> folders{""};
  std::vector<std::string> removals;
  std::vector<std::string> keeps;
  // The list grows during the walk, so it is gone through by index. Parents come before their
  // children, which the removal at the end relies on.
  for (std::size_t at = 0; at < folders.size(); ++at) {
    auto found = disk::look(top, folders[at], paths);
    if (!found) {
      if (at == 0) return found.error();
      // A subfolder that cannot be listed is moved to the kept folder whole, as a single entry.
      // Only failure at the top ends the retiring.
      keeps.push_back(folders[at]);
      continue;
    }
    for (const auto& entry : *found) {
      if (entry.kind == platform::EntryKind::Folder) {
        folders.push_back(entry.path);
        continue;
      }
      const fs::path path = top / entry.path;
      const Laid* laid = entry.listed_file ? find_path(list, entry.path) : nullptr;
      bool intact = false;
      if (laid) {
        auto now = disk::regular_file_at(path);
        // An unchanged stamp spares reading the file. With a zero time, a file marked as
        // differing, or any stamp that has moved, the content itself is compared.
        intact = laid->stamp.modified_ns != 0 && !laid->differs && now &&
                         Stamp{now->inode, now->modified_ns, now->size} == laid->stamp
                     ? true
                     : file_matches(path, laid->file, nodes);
      }
      // Besides intact files, those with the same bytes at the same path in the current slot or in
      // an earlier kept folder can go, since a copy remains there.
      bool dropped = intact || names::is_macos_metadata(entry.name) ||
                     (current_slot && same_bytes(path, slot(*current_slot) / entry.path)) ||
                     std::ranges::any_of(earlier, [&](const fs::path& kept) { return same_bytes(path, kept / entry.path); });
      (dropped ? removals : keeps).push_back(entry.path);
    }
  }
  std::error_code first;
  fs::path kept_folder;
  for (const std::string& path : keeps) {
    // The name is chosen at the first keep and stays once the folder exists. Slot 4 gives "4",
    // then "4-2" and "4-3" if those before are taken.
    if (kept_folder.empty() || !is_there(kept_folder)) {
      kept_folder = folder_ / "kept" / std::to_string(n);
      for (int k = 2; is_there(kept_folder); ++k) kept_folder = folder_ / "kept" / (std::to_string(n) + "-" + std::to_string(k));
    }
    std::error_code error;
    fs::create_directories(kept_folder, error);
    const std::string parent = fs::path(path).parent_path().string();
    if (!error && !parent.empty()) {
      if (auto made = disk::create_folders(kept_folder, parent); !made) error = made.error();
    }
    // rename would silently replace a file already at the target.
    if (!error && is_there(kept_folder / path)) error = std::make_error_code(std::errc::file_exists);
    if (!error) {
      error = disk::by_its_name(top / path, [&](const fs::path& from) {
        return ::rename(from.c_str(), (kept_folder / path).c_str()) == 0 ? std::error_code{} : platform::last_error();
      });
    }
    if (error) {
      if (!first) first = error;
      continue;
    }
    ++kept.count;
  }
  if (!kept_folder.empty() && is_there(kept_folder)) {
    kept.text = kept_folder.string();
    keep_the_newest(folder_ / "kept", kept_folder);
  }
  for (const std::string& path : removals) {
    if (auto gone = disk::remove_file_by_name(top / path); !gone && !first) first = gone.error();
  }
  // Backwards, so children go before their parents. rmdir takes only empty folders, so a file that
  // could not be moved stays where it is. A folder that was moved whole is already gone, which is
  // no failure.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    const fs::path path = folder->empty() ? top : top / *folder;
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR && !first) first = platform::last_error();
  }
  // The records go only when everything else did. After a failure the file list stays, so a later
  // try can still tell the build's files from others.
  return first ? first : remove_slot_records(n);
}

std::error_code Home::remove_slot(std::uint32_t n) const {
  if (auto gone = disk::remove_folder(slot(n)); !gone) return gone.error();
  return remove_slot_records(n);
}

std::error_code Home::remove_slot_records(std::uint32_t n) const {
  // The folder's removal is flushed before its note goes. Otherwise a sudden stop could bring the
  // folder back without the note, and next_slot accepts a slot that has none.
  if (is_there(slot_file(n, ".shared"))) {
    if (auto synced = disk::sync_volume(folder_); !synced) return synced.error();
  }
  for (std::string_view ending : {".files", ".shared", ".use"}) {
    if (auto gone = disk::remove_file_by_name(slot_file(n, ending)); !gone) return gone.error();
  }
  return {};
}

// Tidies up after `keep` has become the current slot. Failures are passed over: what stays behind
// is met again by the next call, and slots in use are left until then.
void Home::clear_others(std::uint32_t keep, tree::BlockStore& nodes, KeptReport& kept) const {
  (void)disk::remove_file_by_name(slot_file(keep, ".shared"));
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with('.') && name.ends_with(".tmp")) (void)disk::remove_file_by_name(entry.path());
  }
  // Gives none if "next" still names `keep`, and the record is then removed at the end.
  auto next = read_next(keep);
  for (std::uint32_t n : numbers()) {
    if (n == keep || slot_in_use(n)) continue;
    if (next == n && !is_there(slot_file(n, ".files"))) (void)remove_slot(n);
    else (void)retire(n, keep, nodes, kept);
  }
  // The record stays while its slot's folder does, for example because the slot is in use.
  if (!next || !is_there(slot(*next))) (void)disk::remove_file_by_name(folder_ / "next");
}

// Writes one path per line. An empty list makes an empty file, which reads back as an empty list
// and not as none.
TarnelResult<void> Home::note_shared(std::uint32_t n, const std::vector<std::string>& paths) const {
  std::string text;
  for (const auto& path : paths) text += path + "\n";
  return disk::write_durably(slot_file(n, ".shared"), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::string>> Home::read_shared(std::uint32_t n) const {
  std::error_code error;
  auto text = read_small_text(slot_file(n, ".shared"), error);
  if (!text || !text::is_utf8(*text)) return std::nullopt;
  std::vector<std::string> paths;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    // The last line may lack its newline: in "a\nbc" the second line ends at 4, `at` becomes 5 and
    // the loop stops.
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    // One bad path discards the whole note, so a caller never acts on part of it.
    if (release::path_problem(line)) return std::nullopt;
    paths.push_back(std::move(line));
    at = end + 1;
  }
  return paths;
}

}  // namespace tarnel::play
