#include "app/live/team.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "app/messages/messages.h"
#include "app/words/words.h"
#include "cas/types.h"
#include "scene/kind.h"
#include "text/text.h"

namespace tarnel::app::live {

namespace {

// The first entries of a list from another computer: what is compared.
std::span<const std::string> bounded(const std::vector<std::string>& list) {
  return std::span(list).first(std::min(list.size(), kMost));
}

// A presence's compared target by its place: its first 500 parts, then its
// first 500 paths.
const std::string& target_at(const Presence& presence, std::size_t index) {
  const std::size_t nodes = bounded(presence.unsaved_nodes).size();
  return index < nodes ? presence.unsaved_nodes[index] : presence.unsaved_paths[index - nodes];
}

std::string_view file_part(std::string_view target) { return target.substr(0, target.find('#')); }

// Eight bytes with their ASCII capitals made small, all at once.
std::uint64_t lower_word(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const std::uint64_t low7 = x & ~highs;
  const std::uint64_t above_z = low7 + (0x7F - 'Z') * ones;
  const std::uint64_t from_a = low7 + (0x80 - 'A') * ones;
  const std::uint64_t capital = ~x & (from_a ^ above_z) & highs;
  return x | (capital >> 2);
}

// Whether two names are the same ignoring ASCII case, eight bytes at a
// time.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t at = 0;
  for (; at + 8 <= a.size(); at += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (lower_word(x) != lower_word(y)) return false;
  }
  if (at == a.size()) return true;
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, a.data() + at, a.size() - at);
  std::memcpy(&y, b.data() + at, b.size() - at);
  return lower_word(x) == lower_word(y);
}

// A hash of the file's bytes in ASCII lower case, eight at a time: the
// table is asked once for every path of every teammate.
std::uint64_t hash_of(std::string_view file) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ file.size();
  const auto mix = [&](std::uint64_t word) {
    hash = (hash ^ lower_word(word)) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  };
  std::size_t at = 0;
  for (; at + 8 <= file.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, file.data() + at, 8);
    mix(word);
  }
  if (at < file.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, file.data() + at, file.size() - at);
    mix(word);
  }
  return hash;
}

// An extension of at most seven bytes in ASCII lower case, packed into a
// word with its length on top (a zero byte is a byte like any other), so
// that finding it among the known ones compares words.
constexpr std::size_t kLongestPacked = 7;

constexpr std::uint64_t packed(std::string_view extension) {
  std::uint64_t word = std::uint64_t{extension.size()} << 56;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    const auto lower = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    word |= std::uint64_t{lower} << (8 * i);
  }
  return word;
}

// The packed extension of a file's last name; none when it has no dot or
// an extension too long to be any the previews or scenes know.
std::optional<std::uint64_t> packed_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 > kLongestPacked) return std::nullopt;
  return packed(name.substr(dot + 1));
}

std::string_view last_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The files the previews draw, by extension: pictures, models, sounds,
// files that keep a thumbnail of their own, and levels.
constexpr std::string_view kPreviewed[] = {
    // pictures
    "png", "jpg", "jpeg", "gif", "webp", "bmp", "tga", "tif", "tiff", "dds", "hdr", "exr", "qoi", "ico", "psd", "svg",
    // models
    "obj", "stl", "gltf", "glb", "fbx", "rbxm", "rbxmx", "rbxl", "rbxlx",
    // sounds
    "wav", "ogg", "mp3", "flac", "aif", "aiff",
    // kept thumbnails and levels
    "uasset", "blend", "umap"};

constexpr auto kPreviewedPacked = [] {
  std::array<std::uint64_t, std::size(kPreviewed)> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = packed(kPreviewed[i]);
  return words;
}();

static_assert(std::ranges::all_of(kPreviewed, [](std::string_view known) {
  return known.size() <= kLongestPacked;
}));

bool has_preview_or_kind(std::string_view file) {
  return has_preview(file) || scene::kind_of(file) != 0;
}

// Whether targets are warned of, remembered by extension: every target of
// every presence heard is asked, and a team's files have few extensions.
// A part of a scene always lies in a file of a scene kind, so the file
// alone decides; and the file by its last name's extension, and whether
// that name starts with its dot.
class Warns {
 public:
  bool operator()(std::string_view target) {
    const std::string_view file = file_part(target);
    const std::string_view name = last_name(file);
    const auto extension = packed_extension(name);
    if (!extension) return false;
    const std::uint64_t key = *extension | (name.rfind('.') == 0 ? kDotFirst : 0);
    for (const auto& [known, warns] : known_) {
      if (known == key) return warns;
    }
    const bool warns = has_preview_or_kind(file);
    // Many extensions are asked each time rather than searched through.
    if (known_.size() < kRemembered) known_.emplace_back(key, warns);
    return warns;
  }

 private:
  static constexpr std::uint64_t kDotFirst = std::uint64_t{1} << 63;
  static constexpr std::size_t kRemembered = 16;
  std::vector<std::pair<std::uint64_t, bool>> known_;
};

// Whether each of a presence's compared targets is warned of, in the order
// of its hashes: made once as the presence is heard, not at every
// reckoning.
std::vector<char> warned_of(const Presence& presence) {
  Warns warns;
  const auto nodes = bounded(presence.unsaved_nodes);
  const auto paths = bounded(presence.unsaved_paths);
  std::vector<char> warned;
  warned.reserve(nodes.size() + paths.size());
  for (const auto& node : nodes) warned.push_back(warns(node));
  for (const auto& path : paths) warned.push_back(warns(path));
  return warned;
}

}  // namespace

bool has_preview(std::string_view path) {
  const std::string_view name = last_name(path);
  if (name.rfind('.') == 0) return false;
  const auto extension = packed_extension(name);
  return extension && std::ranges::find(kPreviewedPacked, *extension) != kPreviewedPacked.end();
}

std::string file_of(const std::string& target) { return target.substr(0, target.find('#')); }

std::string said(const Near& near) {
  const std::string what = words::part(near.target);
  if (!near.who) return messages::word("live.editing_elsewhere", {{"what", what}});
  if (near.agent) {
    return messages::word("live.editing_with", {{"who", *near.who}, {"what", what}, {"agent", *near.agent}});
  }
  return messages::word("live.editing", {{"who", *near.who}, {"what", what}});
}

std::string key(const Near& near) {
  std::string made;
  key_into(near, made);
  return made;
}

void key_into(const Near& near, std::string& into) {
  into.assign("live/").append(near.work).append("/").append(near.target);
}

bool Team::heard(Presence told, Heard when) {
  if (presence.size() >= kMost && !presence.contains(told.work)) return false;
  gone.erase(told.work);
  changed_.insert(told.work);
  hashes_[told.work] = ByFile::hashes_of(told);
  warned_[told.work] = warned_of(told);
  std::string work = told.work;
  presence.insert_or_assign(std::move(work), std::pair{std::move(told), when});
  return true;
}

void Team::left(const std::string& work, Heard when) {
  presence.erase(work);
  found_.erase(work);
  hashes_.erase(work);
  warned_.erase(work);
  if (gone.size() < kMost) gone.insert_or_assign(work, when);
}

bool Team::take(const Presence& told, Heard when) {
  if (presence.contains(told.work) || presence.size() >= kMost) return false;
  changed_.insert(told.work);
  hashes_[told.work] = ByFile::hashes_of(told);
  warned_[told.work] = warned_of(told);
  presence.emplace(told.work, std::pair{told, when});
  return true;
}

void Team::forget_heard_before(std::optional<Heard> start) {
  std::erase_if(presence, [&](const auto& entry) {
    const bool old = !start || entry.second.second < *start;
    if (old) {
      found_.erase(entry.first);
      hashes_.erase(entry.first);
      warned_.erase(entry.first);
    }
    return old;
  });
}

ByFile::ByFile(const Presence& mine) {
  const auto mine_nodes = bounded(mine.unsaved_nodes);
  const auto mine_paths = bounded(mine.unsaved_paths);
  std::size_t size = 16;
  while (size < 2 * (mine_nodes.size() + mine_paths.size())) size *= 2;
  slots_.assign(size, {0, 0});
  files_.reserve(mine_nodes.size() + mine_paths.size());
  for (const auto& node : mine_nodes) add(node).nodes.push_back(node);
  for (const auto& path : mine_paths) add(path).has_path = true;
}

std::vector<std::uint64_t> ByFile::hashes_of(const Presence& theirs) {
  std::vector<std::uint64_t> hashes;
  const auto nodes = bounded(theirs.unsaved_nodes);
  const auto paths = bounded(theirs.unsaved_paths);
  hashes.reserve(nodes.size() + paths.size());
  for (const auto& node : nodes) hashes.push_back(hash_of(file_part(node)));
  for (const auto& path : paths) hashes.push_back(hash_of(file_part(path)));
  return hashes;
}

// The target's file is asked for only when the hash matches: most files of
// a teammate are not ours, and neither their bytes nor the strings holding
// them (a whole team's lie far outside the cache) are read.
template <typename FileOf>
const ByFile::File* ByFile::find(std::uint64_t hash, const FileOf& file_of_target) const {
  for (std::size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
    const auto& [held, index] = slots_[slot];
    if (index == 0) return nullptr;
    if (held == hash && same_ignoring_case(files_[index - 1].name, file_of_target()))
      return &files_[index - 1];
  }
}

ByFile::File& ByFile::add(std::string_view target) {
  const std::string_view file = file_part(target);
  const std::uint64_t hash = hash_of(file);
  if (const File* found = find(hash, [&] { return file; })) return const_cast<File&>(*found);
  std::size_t slot = hash & (slots_.size() - 1);
  while (slots_[slot].second != 0) slot = (slot + 1) & (slots_.size() - 1);
  files_.push_back({.name = file, .has_path = false, .nodes = {}});
  slots_[slot] = {hash, static_cast<std::uint32_t>(files_.size())};
  return files_.back();
}

// The rules are the core's own (a teammate's part meets one of ours of the
// same file, or a file we change whole; a teammate's whole file, unless it
// is edited by parts, meets any change of ours to it), asked file by file
// through a table instead of list against list, with the teammate's hashes
// made as it was heard: a crowded team stays within a frame.
template <typename Take>
void ByFile::meet(const Presence& theirs, const std::vector<std::uint64_t>& hashes,
                  Take&& take) const {
  const auto their_nodes = bounded(theirs.unsaved_nodes);
  const auto their_paths = bounded(theirs.unsaved_paths);
  if (hashes.size() != their_nodes.size() + their_paths.size())
    return meet(theirs, hashes_of(theirs), take);
  for (std::size_t i = 0; i < their_nodes.size(); ++i) {
    const std::string& node = their_nodes[i];
    const File* here = find(hashes[i], [&] { return file_part(node); });
    if (!here) continue;
    const bool meets = here->nodes.empty()
                           ? here->has_path
                           : std::ranges::any_of(here->nodes, [&](std::string_view ours) {
                               return cas::lock_targets_overlap(ours, node);
                             });
    if (meets) take(i);
  }
  // The files of the teammate's parts by hash, with the part's index, made
  // at the first of its paths that meets ours: a path is checked only
  // against the parts whose file has its hash, never against them all.
  std::vector<std::pair<std::uint64_t, std::size_t>> parts_by_hash;
  bool parts_by_hash_made = their_nodes.empty();
  for (std::size_t i = 0; i < their_paths.size(); ++i) {
    const std::string& path = their_paths[i];
    const std::uint64_t hash = hashes[their_nodes.size() + i];
    if (!find(hash, [&] { return file_part(path); })) continue;
    if (!parts_by_hash_made) {
      parts_by_hash.reserve(their_nodes.size());
      for (std::size_t n = 0; n < their_nodes.size(); ++n) parts_by_hash.emplace_back(hashes[n], n);
      std::ranges::sort(parts_by_hash);
      parts_by_hash_made = true;
    }
    // A file the teammate edits by parts was told through its parts. The
    // same file in any letter case has the same hash.
    const auto same_hash = std::ranges::equal_range(parts_by_hash, hash, {},
                                                    &std::pair<std::uint64_t, std::size_t>::first);
    const bool in_parts = std::ranges::any_of(same_hash, [&](const auto& part) {
      return text::equal_ignoring_ascii_case(file_part(their_nodes[part.second]), path);
    });
    if (!in_parts) take(their_nodes.size() + i);
  }
}

std::vector<std::string> ByFile::overlapping(const Presence& theirs,
                                             const std::vector<std::uint64_t>& hashes) const {
  std::vector<std::string> found;
  meet(theirs, hashes, [&](std::size_t index) { found.push_back(target_at(theirs, index)); });
  return found;
}

void Team::reckon(const std::string& me) {
  if (!own) {
    near.clear();
    found_.clear();
    reckoned_own_.reset();
    return;
  }
  // Only these of this computer's presence decide what meets it: a tell
  // that changes nothing else (its time, say) compares no teammate again.
  const auto compared_alike = [](const Presence& one, const Presence& other) {
    return one.work == other.work &&
           std::ranges::equal(bounded(one.unsaved_nodes), bounded(other.unsaved_nodes)) &&
           std::ranges::equal(bounded(one.unsaved_paths), bounded(other.unsaved_paths));
  };
  const bool all = !reckoned_own_ || !compared_alike(*own, *reckoned_own_) || me != reckoned_me_;
  if (all) {
    found_.clear();
    reckoned_own_ = own;
    reckoned_me_ = me;
  }
  std::optional<ByFile> mine;
  Warns warns;
  for (const auto& [work, entry] : presence) {
    if (!all && !changed_.contains(work) && found_.contains(work)) continue;
    if (!mine) mine.emplace(*own);
    std::vector<Found>& found = found_[work];
    found.clear();
    if (work == own->work) continue;
    const Presence& told = entry.first;
    const auto flags = warned_.find(work);
    const std::vector<char>* warned = flags == warned_.end() ? nullptr : &flags->second;
    const auto take = [&](std::size_t index) {
      const bool warn =
          warned && index < warned->size() ? (*warned)[index] != 0 : warns(target_at(told, index));
      found.push_back({static_cast<std::uint32_t>(index), warn});
    };
    auto hashes = hashes_.find(work);
    if (hashes == hashes_.end()) {
      mine->meet(told, ByFile::hashes_of(told), take);
    } else {
      mine->meet(told, hashes->second, take);
    }
  }
  changed_.clear();
  // Warned entries first, each side in map and target order: a stable sort
  // by the flag, in two passes. Each is written over an entry of the last
  // time, whose strings' storage it keeps.
  std::size_t total = 0;
  for (const auto& [_, found] : found_) total += found.size();
  if (near.size() < total) near.resize(total);
  std::size_t at = 0;
  for (const bool warned : {true, false}) {
    for (const auto& [work, found] : found_) {
      const auto heard = presence.find(work);
      if (found.empty() || heard == presence.end()) continue;
      const Presence& told = heard->second.first;
      for (const Found& one : found) {
        if (one.warn != warned) continue;
        Near& entry = near[at++];
        entry.work = work;
        entry.target = target_at(told, one.index);
        if (told.author != me) {
          entry.who = told.author;
        } else {
          entry.who.reset();
        }
        entry.agent = told.agent;
        entry.warn = one.warn;
      }
    }
  }
  near.resize(total);
}

std::vector<const Presence*> Team::editing() const {
  std::vector<const Presence*> out;
  for (const auto& [_, entry] : presence) {
    if (!entry.first.unsaved_paths.empty() || !entry.first.unsaved_nodes.empty()) out.push_back(&entry.first);
  }
  return out;
}

std::vector<std::string> open_in(const Presence& presence) {
  const std::size_t nodes = std::min(presence.unsaved_nodes.size(), kMost);
  const std::size_t paths = std::min(presence.unsaved_paths.size(), kMost);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < nodes; ++i) out.push_back(words::part(presence.unsaved_nodes[i]));
  for (std::size_t i = 0; i < paths; ++i) {
    const std::string& path = presence.unsaved_paths[i];
    const bool in_a_part = std::any_of(presence.unsaved_nodes.begin(), presence.unsaved_nodes.begin() + nodes,
                                       [&](const std::string& node) {
                                         return text::equal_ignoring_ascii_case(file_of(node), path);
                                       });
    if (!in_a_part) out.push_back(words::part(path));
  }
  return out;
}

}  // namespace tarnel::app::live
