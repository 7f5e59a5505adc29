#include "verbs/ossel/who/team.h"

#include <algorithm>

#include "ossel/content.h"
#include "platform/try.h"
#include "scene/kind.h"
#include "text/text.h"
#include "verbs/ossel/desk/walks.h"
#include "verbs/ossel/locks/targets_for_file.h"
#include "verbs/ossel/who/overlapping.h"
#include "verbs/shared_steps.h"

namespace tarnel::verbs::ossel::who {

using tarnel::ossel::Commit;
namespace {

namespace content = tarnel::ossel::content;
using Version = std::optional<cas::FileSpec>;

struct Teammate {
  std::string name;
  cas::Hash32 head_id;
  const Commit& head;
};

bool too_large_to_try(const Version& version) { return version && version->size > kMaxTrialLen; }

// The teammate's own version of the path in its head: its file, or its side
// of a clash the head records.
TarnelResult<Version> their_version(desk::Desk& desk, const Teammate& mate, const std::string& path) {
  auto entry = content::entry_at(desk.ossel, mate.head.tree_root, path);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!*entry) return std::nullopt;
  if ((*entry)->is_file()) return (*entry)->as_file();
  auto clash = std::ranges::find(mate.head.clashes, path, &tarnel::ossel::Clash::path);
  return clash != mate.head.clashes.end() ? clash->mine : std::nullopt;
}

// Whether combining the two works' versions of the path now would clash; a
// trial that cannot be made counts as one.
TarnelResult<bool> trial_clashes(desk::Desk& desk, const MyWork& my, const Teammate& mate, const std::string& path) {
  const cas::Hash32 base = TARNEL_TRY(desk::later_commit(desk, mate.head.base.value_or(my.base), my.base));
  const Version base_version = TARNEL_TRY(content::file_at(desk.ossel, TARNEL_TRY(desk.ossel.tree_root_of(base)), path));
  const Version theirs = TARNEL_TRY(their_version(desk, mate, path));
  Version mine = my.versions.at(path);
  if (too_large_to_try(base_version) || too_large_to_try(theirs) || too_large_to_try(mine)) return true;
  // The folder's copy was only hashed; the trial reads it from the store.
  if (mine && std::ranges::find(my.unsaved, path) != my.unsaved.end()) {
    const std::vector<std::string> one{path};
    std::vector<content::StoredFile> stored = TARNEL_TRY(content::store_files(desk.ossel, one));
    if (stored.empty()) return true;
    mine = stored.front().spec;
  }
  return desk.ossel.would_clash(path, base_version, mine, theirs);
}

// Whether this folder's version of the path is not text. An unsaved file is
// judged from the folder, since its content is not in the store yet and the
// store's test would take it for text.
bool binary_here(desk::Desk& desk, const MyWork& my, const std::string& path) {
  const Version& version = my.versions.at(path);
  if (version && std::ranges::find(my.unsaved, path) != my.unsaved.end())
    return !locks::working_file_is_text(desk, path);
  return !content::stored_looks_like_text(desk.ossel, path, version);
}

Overlap overlap_of(desk::Desk& desk, const MyWork& my, const Teammate& mate, const std::string& path) {
  if (scene::kind_of(path) == 0) {
    if (binary_here(desk, my, path)) return {path, true, true};
  } else if (!scenes_overlap(my.targets, mate.head.modified_targets, path)) {
    return {path, false, false};
  }
  auto clash = trial_clashes(desk, my, mate, path);
  return {path, !clash || *clash, false};
}

TeamWork team_work_of(desk::Desk& desk, const MyWork* my, const Teammate& mate, std::vector<std::string> files) {
  TeamWork work;
  work.branch = mate.name;
  work.commit = mate.head_id.to_hex();
  work.title = mate.head.title.empty() ? text::humanize(mate.name) : mate.head.title;
  work.author = mate.head.author;
  work.agent = mate.head.agent;
  work.time = mate.head.when;
  if (my) {
    for (const std::string& path : files)
      if (my->versions.contains(path)) work.overlaps.push_back(overlap_of(desk, *my, mate, path));
  }
  work.files = std::move(files);
  return work;
}

}  // namespace

std::vector<TeamWork> team(desk::Desk& desk, const MyWork* my) {
  auto main_root = desk.ossel.tree_root_of(desk.local.main);
  std::vector<TeamWork> works;
  for (const auto& [name, head_id] : desk.seen.works) {
    if (desk.local.work && *desk.local.work == name) continue;
    auto head = desk.ossel.commit(head_id);
    if (!head) continue;
    std::vector<std::string> files = lock_paths(head->modified_targets);
    if (files.empty()) continue;
    if (main_root && head->tree_root == *main_root) continue;
    std::ranges::sort(files);
    works.push_back(team_work_of(desk, my, Teammate{name, head_id, *head}, std::move(files)));
  }
  std::ranges::stable_sort(works, std::greater<>{}, &TeamWork::time);
  return works;
}

}  // namespace tarnel::verbs::ossel::who
