#include "verbs/ossel/versions/history.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "ossel/content.h"
#include "ossel/local.h"
#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/versions/names.h"
#include "verbs/shared_steps.h"
#include "verbs/versions/content.h"
#include "verbs/versions/game_path.h"

namespace tarnel::verbs::ossel::versions {
namespace {

using tarnel::ossel::CommitKind;
using tree::conflict::EntryValue;
using verbs::versions::Version;
using verbs::versions::VersionKind;

// Commits are brought along first parents this many at a time.
constexpr std::size_t kPage = 256;

// The file's entry in each version's tree, read for many trees at once and
// kept, since neighbouring commits are asked about twice.
class PathEntries {
 public:
  PathEntries(Ossel& ossel, std::string_view path) : ossel_(ossel), path_(path) {}

  TarnelResult<void> read(const std::vector<cas::Hash32>& roots) {
    std::vector<cas::Hash32> unread;
    for (const cas::Hash32& root : roots) {
      if (!entries_.contains(root) && std::ranges::find(unread, root) == unread.end()) unread.push_back(root);
    }
    if (unread.empty()) return {};
    auto found = TARNEL_TRY(tarnel::ossel::content::entries_at(ossel_, unread, path_));
    for (std::size_t i = 0; i < unread.size(); ++i) entries_.emplace(unread[i], std::move(found[i]));
    return {};
  }

  TarnelResult<std::optional<cas::FileSpec>> in(const Commit& commit) {
    TARNEL_TRY(read({commit.tree_root}));
    return entry_of(commit, path_, entries_.at(commit.tree_root));
  }

  bool has_read(const cas::Hash32& root) const { return entries_.contains(root); }
  const std::string& path() const { return path_; }

 private:
  Ossel& ossel_;
  std::string path_;
  std::unordered_map<cas::Hash32, std::optional<EntryValue>> entries_;
};

// The commit, brought with the page of first parents behind it when it is
// not here.
TarnelResult<Commit> read_along(Ossel& ossel, const cas::Hash32& id) {
  if (!ossel.has_commit(id)) ossel.bring_commits(std::span(&id, 1), kPage);
  return ossel.commit(id);
}

// Opening the folder reads its tip's record, and the walk reads the page
// behind it next: on a cold cache the tip comes with its page, in one
// request. Only a head start: what cannot be read is left for the opening
// to report.
void bring_tip_page(context::Context& context) {
  if (!context.ossel) return;
  const auto local = tarnel::ossel::Local::read(context.ossel->folder());
  if (!local) return;
  const cas::Hash32 tip = local->tip();
  if (!context.ossel->has_commit(tip)) context.ossel->bring_commits(std::span(&tip, 1), kPage);
}

// Reads the file's entries in the trees of the page of commits here along
// first parents from `commit`, when its own or its parent's is not read
// yet, so that the walk's lookups find them read.
TarnelResult<void> read_page(Ossel& ossel, PathEntries& entries, const Commit& commit,
                             const std::optional<Commit>& parent) {
  if (entries.has_read(commit.tree_root) && (!parent || entries.has_read(parent->tree_root))) return {};
  std::vector<cas::Hash32> roots{commit.tree_root};
  std::optional<cas::Hash32> at;
  if (!commit.parents.empty()) at = commit.parents.front();
  for (std::size_t looked = 1; at && looked < kPage && ossel.has_commit(*at); ++looked) {
    const Commit& next = ossel.commits().at(*at);
    if (!entries.has_read(next.tree_root)) roots.push_back(next.tree_root);
    at = next.parents.empty() ? std::nullopt : std::optional<cas::Hash32>(next.parents.front());
  }
  return entries.read(roots);
}

TarnelResult<bool> differs(PathEntries& entries, const Commit& commit, const std::optional<Commit>& before,
                           std::optional<cas::FileSpec>& in_commit, std::optional<cas::FileSpec>& in_before) {
  in_commit = TARNEL_TRY(entries.in(commit));
  in_before = std::nullopt;
  if (before) in_before = TARNEL_TRY(entries.in(*before));
  return entry_hex(in_commit) != entry_hex(in_before);
}

struct WorkRow {
  Version version;
  bool combine = false;
};

// The saves of the work in progress that changed the file, newest first;
// the walk ends at the save whose parent is no save of a work.
TarnelResult<std::vector<WorkRow>> work_rows(Ossel& ossel, PathEntries& entries, const cas::Hash32& head) {
  std::vector<WorkRow> rows;
  cas::Hash32 at = head;
  while (rows.size() < kMostSaves) {
    const Commit commit = TARNEL_TRY(read_along(ossel, at));
    if (commit.parents.empty()) break;
    const Commit parent = TARNEL_TRY(read_along(ossel, commit.parents.front()));
    TARNEL_TRY(read_page(ossel, entries, commit, parent));
    std::optional<cas::FileSpec> in_commit;
    std::optional<cas::FileSpec> in_parent;
    if (TARNEL_TRY(differs(entries, commit, parent, in_commit, in_parent))) {
      rows.push_back({version_of(at, commit, VersionKind::Saved, in_commit, in_parent),
                      commit.kind == CommitKind::Combine});
    }
    if (!parent.base) break;
    at = commit.parents.front();
  }
  return rows;
}

// Main's versions of the file, newest first. A commit that cannot be read
// ends the walk quietly: what was found before it is still the history.
TarnelResult<std::vector<Version>> main_rows(Ossel& ossel, PathEntries& entries, const cas::Hash32& main) {
  std::vector<Version> rows;
  std::optional<cas::Hash32> at = main;
  for (std::size_t looked = 0; at && rows.size() < kMainListed && looked < kMainLooked; ++looked) {
    auto commit = read_along(ossel, *at);
    if (!commit) break;
    std::optional<Commit> parent;
    if (!commit->parents.empty()) {
      auto read = read_along(ossel, commit->parents.front());
      if (!read) break;
      parent = std::move(*read);
    }
    TARNEL_TRY(read_page(ossel, entries, *commit, parent));
    std::optional<cas::FileSpec> in_commit;
    std::optional<cas::FileSpec> in_parent;
    if (TARNEL_TRY(differs(entries, *commit, parent, in_commit, in_parent))) {
      rows.push_back(version_of(*at, *commit, VersionKind::Shipped, in_commit, in_parent));
    }
    at = parent ? std::optional<cas::Hash32>(commit->parents.front()) : std::nullopt;
  }
  return rows;
}

// A save that only brought main's version of the file in is listed once,
// as main's.
void drop_combines_of_main(std::vector<WorkRow>& work, const std::vector<Version>& main) {
  std::erase_if(work, [&](const WorkRow& row) {
    return row.combine &&
           std::ranges::any_of(main, [&](const Version& shipped) { return shipped.object == row.version.object; });
  });
}

bool changes_path(const Commit& commit, std::string_view path) {
  const std::vector<std::string> paths = lock_paths(commit.modified_targets);
  return std::ranges::find(paths, path) != paths.end();
}

// Other works in progress on the server that change the file, newest
// first. A work whose head cannot be read is left out.
TarnelResult<std::vector<Version>> others_rows(Ossel& ossel, PathEntries& entries, const tolva_client::State& seen,
                                               const std::optional<std::string>& own) {
  std::vector<std::pair<std::string, cas::Hash32>> works;
  for (const auto& [name, head] : seen.works) {
    if (name != own) works.emplace_back(name, head);
  }
  std::vector<cas::Hash32> heads;
  for (const auto& [name, head] : works) heads.push_back(head);
  ossel.bring_commits(heads, 1);
  std::vector<std::pair<std::string, Commit>> touching;
  std::vector<cas::Hash32> bases;
  for (const auto& [name, head] : works) {
    auto commit = ossel.commit(head);
    if (!commit || !changes_path(*commit, entries.path())) continue;
    if (commit->base) bases.push_back(*commit->base);
    touching.emplace_back(name, std::move(*commit));
  }
  ossel.bring_commits(bases, 1);
  std::vector<Version> rows;
  for (const auto& [name, commit] : touching) {
    std::optional<Commit> base;
    if (commit.base) base = TARNEL_TRY(ossel.commit(*commit.base));
    std::optional<cas::FileSpec> in_commit;
    std::optional<cas::FileSpec> in_base;
    (void)TARNEL_TRY(differs(entries, commit, base, in_commit, in_base));
    const cas::Hash32& head = seen.works.at(name);
    Version row = version_of(head, commit, VersionKind::Teammate, in_commit, in_base);
    row.title = commit.title.empty() ? text::humanize(name) : commit.title;
    rows.push_back(std::move(row));
  }
  verbs::versions::sort_newest_first(rows);
  return rows;
}

std::string own_name() {
  std::string name = tolva_client::Keys::load().name;
  return name.empty() ? "You" : name;
}

Version here_row(const std::filesystem::path& file, const std::optional<cas::FileSpec>& tip_entry) {
  Version row;
  row.author = own_name();
  row.before = entry_hex(tip_entry);
  std::error_code error;
  const bool regular = std::filesystem::is_regular_file(file, error);
  const std::int64_t when = regular ? verbs::versions::modified_ns(file) / 1'000'000'000 : 0;
  row.when = std::max<std::int64_t>(when, 0);
  row.deleted = !regular;
  row.in_folder = true;
  row.kind = VersionKind::Unsaved;
  return row;
}

TarnelResult<bool> is_unsaved(desk::Desk& desk, const Commit& tip, std::string_view path) {
  const std::vector<tarnel::ossel::Change> changes = TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root));
  return std::ranges::any_of(changes, [&](const tarnel::ossel::Change& change) { return change.path == path; });
}

void mark_current(std::vector<Version>& rows, const std::string& tip_hex) {
  auto found = std::ranges::find_if(
      rows, [&](const Version& row) { return row.kind != VersionKind::Teammate && row.object == tip_hex; });
  if (found != rows.end()) found->in_folder = true;
}

}  // namespace

Version version_of(const cas::Hash32& id, const Commit& commit, VersionKind kind,
                   const std::optional<cas::FileSpec>& entry, const std::optional<cas::FileSpec>& before) {
  Version row;
  row.commit = id.to_hex();
  row.short_id = verbs::versions::short_id(row.commit);
  row.title = std::string(commit.message.substr(0, commit.message.find('\n')));
  row.author = commit.author;
  row.object = entry_hex(entry);
  row.before = entry_hex(before);
  row.agent = commit.agent;
  row.when = commit.when;
  row.deleted = !entry;
  row.kind = kind;
  return row;
}

TarnelResult<verbs::versions::History> history(context::Context& context, std::string_view asked) {
  const std::string path = TARNEL_TRY(verbs::versions::game_path(asked));
  const std::filesystem::path file = TARNEL_TRY(verbs::versions::folder_file(context, path));
  bring_tip_page(context);
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  Ossel& ossel = desk.ossel;
  PathEntries entries(ossel, path);
  const Commit tip = TARNEL_TRY(ossel.commit(desk.local.tip()));
  const bool unsaved = TARNEL_TRY(is_unsaved(desk, tip, path));
  const std::optional<cas::FileSpec> tip_entry = TARNEL_TRY(entries.in(tip));

  verbs::versions::History history{std::string(asked), {}};
  if (unsaved) history.versions.push_back(here_row(file, tip_entry));
  std::vector<WorkRow> work;
  if (desk.local.work) {
    auto own = desk.local.works.find(*desk.local.work);
    if (own != desk.local.works.end() && own->second.head) work = TARNEL_TRY(work_rows(ossel, entries, *own->second.head));
  }
  std::vector<Version> main = TARNEL_TRY(main_rows(ossel, entries, desk.local.main));
  drop_combines_of_main(work, main);
  for (WorkRow& row : work) history.versions.push_back(std::move(row.version));
  for (Version& row : TARNEL_TRY(others_rows(ossel, entries, desk.seen, desk.local.work))) {
    history.versions.push_back(std::move(row));
  }
  for (Version& row : main) history.versions.push_back(std::move(row));
  if (!unsaved && tip_entry) mark_current(history.versions, entry_hex(tip_entry));
  return history;
}

}  // namespace tarnel::verbs::ossel::versions
