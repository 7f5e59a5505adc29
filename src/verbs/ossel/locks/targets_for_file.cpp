/*
 * Chooses what to lock for one changed file. A scene is compared in its stored and folder versions
 * to find the parts that changed. If either version is absent, too large or unreadable, the choice
 * falls back to the whole file. Other files are always named whole, and a text test decides
 * whether they need holding.
 */
#include "verbs/ossel/locks/targets_for_file.h"

#include <span>
#include <string>

#include "ossel/combine/folder_copy.h"
#include "ossel/content.h"
#include "scene/kind.h"
#include "verbs/file_reads.h"

namespace tarnel::verbs::ossel::locks {
namespace {

using tarnel::ossel::Change;
using tarnel::ossel::Targets;

// The coarse and the fine targets are the same here: just the path.
Targets whole(const std::string& path, bool holdable) { return {{path}, {path}, holdable}; }

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The version of the path the folder's change started from; none for a new
// file, and none for a clash, whose folder copy is no one stored version.
std::optional<cas::FileSpec> stored_of(const Change& change) {
  if (!change.entry || !change.entry->is_file()) return std::nullopt;
  return change.entry->as_file();
}

bool holdable_whole(desk::Desk& desk, const Change& change) {
  // With no folder file there are no bytes to test, so the stored version is judged instead.
  if (!change.file) return !tarnel::ossel::content::stored_looks_like_text(desk.ossel, change.path, stored_of(change));
  return !working_file_is_text(desk, change.path);
}

std::optional<Targets> scene_parts(desk::Desk& desk, const Change& change, std::uint8_t kind) {
  const std::optional<cas::FileSpec> stored = stored_of(change);
  if (!stored || !change.file) return std::nullopt;
  // Both sizes come from the records, so an oversized scene is turned away before either version
  // is loaded.
  if (stored->size > tarnel::ossel::kMaxSceneTargetsLen || change.file->size > tarnel::ossel::kMaxSceneTargetsLen)
    return std::nullopt;
  auto before = tarnel::ossel::content::read_whole(desk.ossel, *stored);
  if (!before) return std::nullopt;
  auto after = read_whole_file(desk.ossel.folder() / change.path);
  if (!after) return std::nullopt;
  return tarnel::ossel::scene_part_targets(change.path, kind, *before, bytes_of(*after));
}

}  // namespace

bool working_file_is_text(const desk::Desk& desk, std::string_view path) {
  const std::string first = first_bytes_of(desk.ossel.folder() / path);
  return tarnel::ossel::combine::looks_like_text(path, bytes_of(first));
}

Targets targets_for_file(desk::Desk& desk, const Change& change) {
  const std::uint8_t kind = scene::kind_of(change.path);
  if (kind == 0) return whole(change.path, holdable_whole(desk, change));
  if (auto parts = scene_parts(desk, change, kind)) return std::move(*parts);
  // A scene is holdable without a text test, even when its parts could not be worked out.
  return whole(change.path, true);
}

}  // namespace tarnel::verbs::ossel::locks
