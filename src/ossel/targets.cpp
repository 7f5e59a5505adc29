// What a change between two versions touches: whole files, or parts of
// scenes.

#include <algorithm>

#include "ossel/content.h"
#include "ossel/ossel.h"
#include "platform/try.h"
#include "scene/entry.h"
#include "scene/graph/changed_paths.h"
#include "scene/kind.h"

namespace tarnel::ossel {
namespace {

// The path stands as both the modified and the hold target; `touched` later drops the hold one
// when `holdable` is false.
Targets whole(std::string_view path, bool holdable) {
  return {{std::string(path)}, {std::string(path)}, holdable};
}

// The scene's targets by parts; nothing when it has to be touched whole.
std::optional<Targets> scene_parts(Ossel& handle, std::string_view path, std::uint8_t kind,
                                   const cas::FileSpec& before, const cas::FileSpec& after) {
  // Judged by the recorded sizes, before either version is read into memory.
  if (before.size > kMaxSceneTargetsLen || after.size > kMaxSceneTargetsLen) return std::nullopt;
  auto earlier = content::read_whole(handle, before);
  if (!earlier) {
    handle.note_unread_content();
    return std::nullopt;
  }
  auto later = content::read_whole(handle, after);
  if (!later) {
    handle.note_unread_content();
    return std::nullopt;
  }
  return scene_part_targets(path, kind, *earlier, *later);
}

// The targets of `first` that are also in `second`, or `first` unchanged
// when none are.
void keep_shared(std::vector<std::string>& first, const std::vector<std::string>& second) {
  // With `first` {p#a, p#b} and `second` {p#b, p#c}, `first` becomes {p#b}. With `second` {p#c}
  // nothing is shared and `first` stays as it was, so a path that had targets never ends up with
  // none. The order of `first` is kept.
  std::vector<std::string> shared;
  for (const std::string& target : first) {
    if (std::ranges::find(second, target) != second.end()) shared.push_back(target);
  }
  if (!shared.empty()) first = std::move(shared);
}

// A clash gives nothing, just as an absent entry does, so `targets_of` sees that side as having no
// file.
std::optional<cas::FileSpec> file_of(const std::optional<tree::conflict::EntryValue>& entry) {
  if (!entry || !entry->is_file()) return std::nullopt;
  return entry->as_file();
}

}  // namespace

std::optional<Targets> scene_part_targets(std::string_view path, std::uint8_t kind,
                                          std::span<const std::uint8_t> before,
                                          std::span<const std::uint8_t> after) {
  auto earlier = scene::read_graph(kind, before);
  if (!earlier) return std::nullopt;
  auto later = scene::read_graph(kind, after);
  if (!later) return std::nullopt;
  std::vector<std::string> locks = scene::graph::lock_targets(path, *earlier, *later);
  // Exactly 64 lock targets still go by parts, while 65 give nothing and the caller falls back to
  // the whole path. The same happens when no part needs a lock.
  if (locks.empty() || locks.size() > kMaxLockTargets) return std::nullopt;
  std::vector<std::string> modified = scene::graph::modified_targets(path, *earlier, *later);
  // This has to copy, because `locks` itself is moved into the result on the next line. Too many
  // modified targets do not make the scene whole: its locks are already known to be few enough.
  if (modified.empty() || modified.size() > kMaxModifiedTargets) modified = locks;
  return Targets{std::move(modified), std::move(locks), true};
}

// Parts need both versions to compare, so a scene that was added or deleted is touched whole, yet
// stays holdable. A path that is no scene is holdable only when its content does not look like
// text.
Targets Ossel::targets_of(std::string_view path, const std::optional<cas::FileSpec>& before,
                          const std::optional<cas::FileSpec>& after) {
  if (const std::uint8_t kind = scene::kind_of(path); kind != 0) {
    if (before && after) {
      if (auto parts = scene_parts(*this, path, kind, *before, *after)) return std::move(*parts);
    }
    return whole(path, true);
  }
  // The newer version decides; a deleted file has none and is judged by its earlier content.
  return whole(path, !content::stored_looks_like_text(*this, path, after ? after : before));
}

TarnelResult<Touched> Ossel::touched(const cas::Hash32& from, const cas::Hash32& to,
                                     std::span<const Clash> clashes) {
  const std::pair<cas::Hash32, cas::Hash32> trees{from, to};
  // The key holds only the two trees, while the result also depends on the clashes. A call with
  // clashes therefore neither reads the kept results nor adds to them.
  if (clashes.empty()) {
    if (auto kept = touched_.find(trees); kept != touched_.end()) return kept->second;
  }
  const std::size_t unread_before = unread_contents_;
  Touched touched;
  for (const Difference& difference : TARNEL_TRY(differences(from, to))) {
    const Clash* clash = nullptr;
    if (difference.after && difference.after->is_clash()) {
      auto found = std::ranges::find(clashes, difference.path, &Clash::path);
      if (found != clashes.end()) clash = &*found;
    }
    // For a clash with a matching record the comparison runs from its base to the folder's
    // version, not between the entries of the two trees. Without such a record the clash side
    // counts as no file.
    Targets targets = clash ? targets_of(difference.path, clash->base, clash->mine)
                            : targets_of(difference.path, file_of(difference.before),
                                         file_of(difference.after));
    // A scene part counts only where the folder's version differs from the
    // base and from the teammate's version both.
    if (clash && clash->kind == ClashKind::SameParts) {
      // If base to mine touches p#a and p#b, and theirs to mine touches only p#b, then p#a is the
      // same in both current versions and drops out.
      const Targets theirs = targets_of(difference.path, clash->theirs, clash->mine);
      keep_shared(targets.modified, theirs.modified);
      keep_shared(targets.holds, theirs.holds);
    }
    std::ranges::move(targets.modified, std::back_inserter(touched.modified));
    if (targets.holdable) std::ranges::move(targets.holds, std::back_inserter(touched.holds));
  }
  // A changed count means some content could not be read and a fallback stood in for its targets.
  // Keeping that result would repeat the fallback even once the content can be read.
  if (clashes.empty() && unread_contents_ == unread_before) touched_.emplace(trees, touched);
  return touched;
}

}  // namespace tarnel::ossel
