/*
 * Works through slot folders entry by entry against listings of what a build should hold. Both
 * folder walks, the carrying and the sweeping one, keep a stack of relative folder paths that
 * starts with the slot itself as the empty path. Links go a way of their own: carrying only notes
 * their texts, while the texts of the build's links come from the old slot or the line and are
 * checked before the caller makes them. A folder that cannot be listed is passed over when
 * carrying but ends a sweep with an error.
 */
#include "play/slot_files.h"

#include <mutex>

#include "cas/packframe.h"
#include "names/macos_metadata.h"
#include "play/check.h"
#include "play/disk.h"
#include "play/not_a_build.h"
#include "release/build_files.h"
#include "release/decompose.h"
#include "text/text.h"

namespace tarnel::play {

namespace fs = std::filesystem;

namespace {

// Links are not followed, so a link whose target is missing still counts as something there.
bool nothing_at(const fs::path& path) { return !platform::status_no_follow(path).has_value(); }

std::string last_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Two names that are both not UTF-8 are not folded and count as agreeing; one that is UTF-8 and
// one that is not never agree.
bool names_agree(const std::string& a, const std::string& b) {
  bool ua = text::is_utf8(a);
  bool ub = text::is_utf8(b);
  if (!ua && !ub) return true;
  return ua && ub && release::fold_name(a) == release::fold_name(b);
}

}  // namespace

release::Paths paths_of(const std::vector<Listed>& list) {
  release::Paths paths;
  for (const Listed& file : list) paths.add(file.path);
  return paths;
}

TarnelResult<void> copy_quietly(const fs::path& from, const fs::path& to) {
  auto copied = disk::copy_with_times(from, to);
  if (copied) return {};
  std::error_code error = copied.error();
  // No space, a used-up quota and a file over the size limit are reported. After any other failure
  // the file is left out and the result is still success, so a caller that needs the file must
  // look for it.
  if (error == std::errc::no_space_on_device || error.value() == EDQUOT || error == std::errc::file_too_large) {
    return std::unexpected(disk::disk_error(error));
  }
  return {};
}

TarnelResult<NotedLinks> carry(const fs::path& old_slot, const fs::path& new_slot, const std::vector<Laid>& old_list,
                               const release::Paths& new_paths) {
  std::vector<Listed> old_files;
  for (const Laid& laid : old_list) old_files.push_back(laid.file);
  const release::Paths old_paths = paths_of(old_files);
  NotedLinks noted;
  std::vector<std::string> folders{""};
  while (!folders.empty()) {
    std::string folder = folders.back();
    folders.pop_back();
    auto found = disk::look(old_slot, folder, old_paths);
    if (!found) continue;
    for (const disk::Found& entry : *found) {
      if (entry.kind == platform::EntryKind::Folder) {
        folders.push_back(entry.path);
        continue;
      }
      if (names::is_macos_metadata(entry.name) || entry.listed_file) continue;
      if (!new_paths.has_room(text::is_utf8(entry.path) ? entry.path : std::string())) continue;
      if (entry.kind == platform::EntryKind::Link) {
        // Not made here: the caller makes the noted links after the build's own, so that those
        // come first.
        if (auto target = link_text(old_slot / entry.path)) noted.emplace_back(entry.path, *target);
        continue;
      }
      // What the new slot already holds wins over the old file, so the build's files must be laid
      // before this runs.
      if (entry.kind != platform::EntryKind::File || !nothing_at(new_slot / entry.path)) continue;
      const std::string parent = fs::path(entry.path).parent_path().string();
      if (!parent.empty() && !disk::create_folders(new_slot, parent)) continue;
      if (auto copied = copy_quietly(old_slot / entry.path, new_slot / entry.path); !copied) {
        return std::unexpected(std::move(copied.error()));
      }
    }
  }
  return noted;
}

TarnelResult<std::map<cas::Hash32, std::string>> link_texts(Line& line, const std::vector<const Listed*>& links,
                                                            const fs::path* old_slot,
                                                            const std::vector<Laid>& old_list) {
  std::set<cas::Hash32> wanted;
  for (const Listed* link : links) wanted.insert(link->spec.id);
  std::map<cas::Hash32, std::string> texts;
  if (old_slot) {
    for (const Laid& laid : old_list) {
      if (laid.file.spec.mode != cas::kModeSymlink || !wanted.contains(laid.file.spec.id)) continue;
      auto text = link_text(*old_slot / laid.file.path);
      // The id is worked out from the text itself, so an old link that has since been pointed
      // elsewhere does not match, and its text is fetched instead.
      if (text && cas::packframe::chunk_id(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size())) ==
                      laid.file.spec.id) {
        texts[laid.file.spec.id] = *text;
      }
    }
  }
  std::vector<Wanted> asked;
  // `wanted` is a set of ids, so links that share one text ask for it once.
  for (const auto& id : wanted) {
    if (!texts.contains(id)) asked.push_back({id, 1000});
  }
  std::mutex texts_lock;
  auto fetched = line.bring(
      asked,
      [&](const tolva_client::Object& object) -> TarnelResult<bool> {
        auto raw = cas::packframe::decode(object.entry, object.stored);
        if (!raw || cas::packframe::chunk_id(*raw) != object.entry.id) return false;
        std::string text(raw->begin(), raw->end());
        if (!text::is_utf8(text)) return std::unexpected(not_a_build("a link in it points somewhere that is not text"));
        // Decoding and checking are done before the lock is taken; it covers only the write to the
        // map.
        std::lock_guard hold(texts_lock);
        texts[object.entry.id] = std::move(text);
        return true;
      },
      [] {});
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  for (const Listed* link : links) {
    // Texts read from the old slot pass the same checks as fetched ones. A link listed with size 9
    // may hold `../shared`, which is 9 bytes long; `shared`, with 6, is refused.
    auto text = texts.find(link->spec.id);
    if (text == texts.end()) return std::unexpected(not_a_build("part of it did not come"));
    std::optional<std::string> problem;
    if (auto found = release::link_problem(link->path, text->second)) problem = std::string(*found);
    else if (text->second.size() != link->spec.size) problem = "is not as long as it says";
    if (problem) {
      return std::unexpected(not_a_build(escaped(link->path) + " is a link to " + escaped(text->second) + ", which " + *problem));
    }
  }
  return texts;
}

TarnelResult<std::set<std::string>> sweep_slot(const fs::path& slot, const std::vector<Listed>& listing,
                                               const release::Paths& paths) {
  std::set<std::string> kept;
  std::vector<std::string> folders{""};
  while (!folders.empty()) {
    std::string folder = folders.back();
    folders.pop_back();
    auto found = disk::look(slot, folder, paths);
    if (!found) return std::unexpected(disk::disk_error(found.error()));
    for (const disk::Found& entry : *found) {
      // The path an entry is matched to and its name on disk can be spelled differently, so the
      // two are compared before the entry may stay.
      bool agree = names_agree(last_name(entry.path), entry.name);
      const Listed* listed = text::is_utf8(entry.path) ? find_path(listing, entry.path) : nullptr;
      if (entry.listed_file && agree && entry.kind == platform::EntryKind::File && listed &&
          listed->spec.mode != cas::kModeSymlink) {
        kept.insert(entry.path);
      } else if (entry.kind != platform::EntryKind::Folder) {
        // Removed by the name found on disk, since `entry.path` may spell it another way.
        const fs::path at = folder.empty() ? slot / entry.name : slot / folder / entry.name;
        if (auto gone = disk::remove_file_by_name(at); !gone) return std::unexpected(disk::disk_error(gone.error()));
      } else if (entry.listed_folder && agree) {
        // Entered rather than kept whole, so that what lies inside is judged entry by entry. A
        // folder that is not listed, or whose name does not agree, is removed without being
        // entered.
        folders.push_back(entry.path);
      } else {
        const fs::path at = folder.empty() ? slot / entry.name : slot / folder / entry.name;
        if (auto gone = disk::remove_folder(at); !gone) return std::unexpected(disk::disk_error(gone.error()));
      }
    }
  }
  return kept;
}

}  // namespace tarnel::play
