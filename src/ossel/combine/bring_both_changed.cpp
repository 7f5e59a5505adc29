// Ossel::bring_both_changed: one history tree holding the changes of both
// the folder's version and a teammate's since their common version.

#include <array>
#include <unordered_map>

#include "ossel/blocks.h"
#include "ossel/combine/both_changed.h"
#include "ossel/combine/combine_entry.h"
#include "ossel/combine/redo.h"
#include "ossel/content.h"
#include "ossel/merge_entry.h"
#include "ossel/ossel.h"
#include "platform/try.h"
#include "text/text.h"
#include "tree/prolly_tree.h"

namespace tarnel::ossel {
namespace {

using combine::Combined;
using combine::Side;
using combine::Version;
using tree::conflict::EntryValue;

void add_file(std::vector<cas::FileSpec>& files, const std::optional<EntryValue>& value) {
  if (value && value->is_file()) files.push_back(value->as_file());
}

void add_record_files(std::vector<cas::FileSpec>& files, const Side& side, const std::string& path) {
  for (const Clash& clash : side.clashes) {
    if (clash.path != path) continue;
    for (const Version* version : {&clash.base, &clash.mine, &clash.theirs, &clash.draft}) {
      if (*version) files.push_back(**version);
    }
  }
}

// Every file the combine step may read, fetched in one batch first so that
// the merge reads only the per-user store.
TarnelResult<void> fetch_for_combining(Ossel& handle, const Side& base, const Side& mine,
                                       const Side& theirs) {
  // The differences read every block where the trees part. Asked of the
  // server one at a time, a teammate's version cost a round trip a block,
  // which grew with the game rather than with the changes; what this
  // computer lacks comes first, in batches.
  const std::array<cas::Hash32, 3> roots{base.root, mine.root, theirs.root};
  TARNEL_TRY(handle.bring_under(roots, tree::kTreeLayout));
  std::unordered_map<std::string, std::optional<EntryValue>> mine_after;
  for (Difference& d : TARNEL_TRY(handle.differences(base.root, mine.root))) {
    mine_after.emplace(std::move(d.path), std::move(d.after));
  }
  std::vector<cas::FileSpec> files;
  for (const Difference& d : TARNEL_TRY(handle.differences(base.root, theirs.root))) {
    auto in_mine = mine_after.find(d.path);
    if (in_mine == mine_after.end() || in_mine->second == d.after) continue;
    add_file(files, d.before);
    add_file(files, d.after);
    add_file(files, in_mine->second);
    for (const Side* side : {&base, &mine, &theirs}) add_record_files(files, *side, d.path);
  }
  std::erase_if(files, [](const cas::FileSpec& f) { return f.size > combine::kMaxCombinedLen; });
  return handle.bring_maps(files, FetchProgress([](std::uint64_t) {}));
}

std::string path_text(const tree::Bytes& bytes) {
  return text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The side's record of the path that still describes this clash value.
const Clash* side_record(const Side& side, const std::string& path, const EntryValue& value) {
  for (const Clash& clash : side.clashes) {
    if (clash.path != path) continue;
    auto merged = merge_entry_values(clash);
    if (merged && *merged == value) return &clash;
  }
  return nullptr;
}

// A record made from the clash entry's own weighted versions, for a clash
// that no side describes.
TarnelResult<Clash> clash_from_terms(Ossel& handle, const std::string& path,
                                     const tree::conflict::ClashEntry& entry) {
  std::optional<Version> mine, theirs, base;
  for (const tree::conflict::WeightedVersion& term : entry.versions) {
    if (term.weight > 0 && !mine) {
      mine = term.version;
    } else if (term.weight > 0 && !theirs) {
      theirs = term.version;
    } else if (term.weight < 0 && !base) {
      base = term.version;
    }
  }
  Clash record;
  record.path = path;
  record.base = base.value_or(Version());
  record.mine = mine.value_or(Version());
  record.theirs = theirs.value_or(Version());
  auto combined = TARNEL_TRY(combine::combine_entry(handle, path, record.base, record.mine, record.theirs));
  record.kind = ClashKind::Uncombinable;
  if (auto* clashed = std::get_if<combine::combination::Clashed>(&combined)) {
    record.kind = clashed->kind;
    record.parts = std::move(clashed->parts);
  }
  return record;
}

// Of mine's and theirs' records of one clash, the one that carries what the
// user did towards settling it.
TarnelResult<Clash> settled_between(Ossel& handle, const Clash* r_base, const Clash& r_mine,
                                     const Clash& r_theirs) {
  if (r_mine == r_theirs) return r_mine;
  if (r_base && *r_base == r_mine) return r_theirs;
  if (r_base && *r_base == r_theirs) return r_mine;
  if (!r_theirs.draft) {
    Clash kept = r_mine;
    kept.begun = r_mine.begun || r_theirs.begun;
    return kept;
  }
  if (!r_mine.draft) return r_theirs;
  Clash with_theirs_draft = r_mine;
  with_theirs_draft.draft = r_theirs.draft;
  Clash kept = r_mine;
  kept.draft = TARNEL_TRY(combine::carry_draft(handle, r_mine, with_theirs_draft));
  return kept;
}

TarnelResult<Clash> record_for(Ossel& handle, const tree::conflict::ClashEntry& entry,
                               const std::map<std::string, Clash>& kept, const Side& base,
                               const Side& mine, const Side& theirs) {
  const std::string path = path_text(entry.path);
  if (auto found = kept.find(path); found != kept.end()) return found->second;
  const EntryValue value = EntryValue::clash(entry.versions);
  const Clash* r_base = side_record(base, path, value);
  const Clash* r_mine = side_record(mine, path, value);
  const Clash* r_theirs = side_record(theirs, path, value);
  if (r_mine && !r_theirs) return *r_mine;
  if (r_theirs && !r_mine) return *r_theirs;
  if (!r_mine) return clash_from_terms(handle, path, entry);
  return settled_between(handle, r_base, *r_mine, *r_theirs);
}

// The first place where the new tree would hold a file and a folder of one
// name, looking only at what changed from mine.
TarnelResult<std::optional<std::pair<std::string, std::string>>> first_collision(
    Ossel& handle, const cas::Hash32& mine, const cas::Hash32& merged) {
  using Collision = std::optional<std::pair<std::string, std::string>>;
  Blocks blocks(handle);
  tree::ProllyTree tree(blocks, tree::kTreeLayout);
  for (const Difference& d : TARNEL_TRY(handle.differences(mine, merged))) {
    if (!d.after) continue;
    for (std::size_t slash = d.path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = d.path.rfind('/', slash - 1)) {
      const std::string folder = d.path.substr(0, slash);
      if (TARNEL_TRY(tree.get(merged, tree::view_of(folder)))) return Collision({folder, d.path});
    }
    const std::string inside = d.path + "/";
    tree::Range under = tree.prefix(merged, tree::view_of(inside));
    if (auto next = under.next()) {
      tree::Entry entry = TARNEL_TRY(std::move(*next));
      return Collision({d.path, path_text(entry.key)});
    }
  }
  return Collision();
}

}  // namespace

TarnelResult<Combined> Ossel::bring_both_changed(const Side& base, const Side& mine,
                                                 const Side& theirs, bool same_work) {
  using cas::same_id;
  if (!same_id(base.root, mine.root) && !same_id(base.root, theirs.root) &&
      !same_id(mine.root, theirs.root)) {
    TARNEL_TRY(fetch_for_combining(*this, base, mine, theirs));
  }
  combine::CombineBothChanged step(*this, base, mine, theirs, same_work);
  Blocks blocks(*this);
  auto merge = tree::conflict::merge3_with(
      blocks, base.root, mine.root, theirs.root,
      [&step](tree::ByteView path, const std::optional<EntryValue>& b,
              const std::optional<EntryValue>& m, const std::optional<EntryValue>& t) {
        return step(path, b, m, t);
      });
  if (!merge) {
    if (step.failure()) return std::unexpected(std::move(*step.failure()));
    return std::unexpected(TarnelError::from(std::move(merge.error())));
  }

  std::map<std::string, std::optional<cas::FileSpec>> resolved;
  std::vector<Clash> kept_list;
  std::map<std::string, Clash> kept;
  for (auto& [path, record] : step.records()) {
    std::optional<EntryValue> merged = TARNEL_TRY(merge_entry_values(record));
    if (merged && merged->is_clash()) {
      kept_list.push_back(record);
      kept.emplace(path, std::move(record));
    } else {
      resolved[path] = merged ? std::optional(merged->as_file()) : std::nullopt;
    }
  }

  Combined result;
  result.root = TARNEL_TRY(content::write_entries(*this, merge->root, resolved, kept_list));
  for (const tree::conflict::ClashEntry& entry :
       TARNEL_TRY(tree::conflict::conflicts(blocks, result.root))) {
    result.clashes.push_back(TARNEL_TRY(record_for(*this, entry, kept, base, mine, theirs)));
  }
  result.collision = TARNEL_TRY(first_collision(*this, mine.root, result.root));
  return result;
}

}  // namespace tarnel::ossel
