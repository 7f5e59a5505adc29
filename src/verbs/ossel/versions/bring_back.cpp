/*
 * Resolves a version name to a commit and to that commit's entry for one path, then lays the entry
 * over the folder's file. The journal is what makes this work: it first vouches for the file being
 * replaced, so that the lay goes through, and then forgets the path, so that the laid file shows
 * up as a change. bring_back adds the checks and the words around this, while lay_version does the
 * laying alone. Each public function opens its own desk, so a caller must not be holding one.
 */
#include "verbs/ossel/versions/bring_back.h"

#include <algorithm>
#include <optional>

#include "ossel/lay/put_files.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/versions/content.h"
#include "verbs/ossel/versions/history.h"
#include "verbs/ossel/versions/names.h"

namespace tarnel::verbs::ossel::versions {
namespace {

namespace vv = verbs::versions;

// Contents this large are said to be downloading before they are laid.
constexpr std::uint64_t kSaidDownloading = 1'048'576;

// The commit gives the words and the reported id; the spec is what gets laid.
struct Wanted {
  cas::Hash32 id;
  cas::FileSpec spec;
};

// Fails in two different ways: the name matches no known commit, or the commit is known but has no
// file at the path.
TarnelResult<Wanted> wanted_version(desk::Desk& desk, std::string_view version, std::string_view path) {
  std::optional<cas::Hash32> id = TARNEL_TRY(commit_named(desk.ossel, version));
  if (!id) {
    return std::unexpected(TarnelError("Tarnel does not know that version.")
                               .hint("It may be older than what this computer has downloaded."));
  }
  const Commit commit = TARNEL_TRY(desk.ossel.commit(*id));
  std::optional<cas::FileSpec> spec = TARNEL_TRY(entry_in_commit(desk.ossel, commit, path));
  if (!spec) return std::unexpected(vv::has_no_file(path));
  return Wanted{*id, *spec};
}

// Compares the folder with the tip's tree and looks for an exact match of the path among the
// changes.
TarnelResult<bool> unsaved_at(desk::Desk& desk, const Commit& tip, std::string_view path) {
  const auto changes = TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root));
  return std::ranges::any_of(changes, [&](const tarnel::ossel::Change& change) { return change.path == path; });
}

// Must be called with the desk closed, because history opens the game itself.
TarnelResult<std::string> phrase_for(context::Context& context, std::string_view path, const cas::Hash32& id) {
  const vv::History listed = TARNEL_TRY(history(context, path));
  return vv::describe_version_time(vv::listed_version(listed, id.to_hex()));
}

// The person agreed that the folder's file goes: the journal vouches for it
// as it is, so that laying over it is no loss the lay would refuse.
TarnelResult<void> vouch_for_what_is_there(desk::Desk& desk, std::string_view path) {
  // The stamp is taken before the file is hashed, so an edit made during the hashing leaves a
  // stamp that no longer matches. Links are not followed, so a link is not hashed as a file.
  const auto status = platform::status_no_follow(desk.ossel.folder() / path);
  std::optional<cas::FileSpec> spec;
  if (status && status->kind == platform::EntryKind::File) spec = TARNEL_TRY(desk.ossel.spec_of_file(path));
  if (!spec) {
    // No regular file stands there, so an older record of the path must not go on speaking for it.
    desk.journal.forget(path);
    return {};
  }
  if (auto recorded = desk.journal.record(path, *spec, workspace::journal::Stamp::of(*status)); !recorded) {
    return std::unexpected(TarnelError::from(std::move(recorded.error())));
  }
  return {};
}

// Nor may the journal vouch for the laid file: it would then count as the
// version the folder stands on, and the change would go unseen.
TarnelResult<void> lay_and_keep(desk::Desk& desk, std::string_view path, const cas::FileSpec& spec) {
  // The order matters: vouch, lay, forget, save. Without the first step the lay could refuse to
  // replace unsaved work; without the third the change would be hidden.
  TARNEL_TRY(vouch_for_what_is_there(desk, path));
  TARNEL_TRY(tarnel::ossel::put_one_path(desk.ossel, desk.journal, path, spec));
  desk.journal.forget(path);
  if (auto saved = desk.journal.save(false); !saved) return std::unexpected(TarnelError::from(std::move(saved.error())));
  return {};
}

// Exactly 1,048,576 bytes is still passed over in silence; one byte more is announced, and only if
// the store lacks some of it.
TarnelResult<void> say_downloading(desk::Desk& desk, const cas::FileSpec& spec) {
  if (spec.size <= kSaidDownloading) return {};
  const vv::Content content = TARNEL_TRY(content_of(desk.ossel, spec));
  if (std::holds_alternative<vv::where::Missing>(content.place)) {
    desk.context.out("• Downloading that version (" + text::file_size(spec.size) + ").");
  }
  return {};
}

}  // namespace

TarnelResult<vv::BroughtBack> bring_back(context::Context& context, const vv::BringBack& request,
                                         std::string_view path) {
  std::optional<desk::Desk> desk(TARNEL_TRY(desk::open_hosted_game(context)));
  const Wanted wanted = TARNEL_TRY(wanted_version(*desk, request.version, path));
  const Commit tip = TARNEL_TRY(desk->ossel.commit(desk->local.tip()));
  const bool unsaved = TARNEL_TRY(unsaved_at(*desk, tip, path));
  const std::optional<cas::FileSpec> in_tip = TARNEL_TRY(entry_in_commit(desk->ossel, tip, path));
  // All that is needed from this desk has been copied out by now, and phrase_for needs the folder
  // free.
  desk.reset();
  const std::string phrase = TARNEL_TRY(phrase_for(context, path, wanted.id));
  desk.emplace(TARNEL_TRY(desk::open_hosted_game(context)));

  if (unsaved && !request.replace) return std::unexpected(vv::would_replace_unsaved(context, path));
  // Applies only without unsaved changes. If the file was edited and replacing was agreed to, the
  // tip's own version is laid again, which drops the edit.
  if (!unsaved && in_tip && entry_hex(in_tip) == entry_hex(wanted.spec)) {
    context.out("• " + std::string(path) + " is already as it was " + phrase + ".");
    // The false says that nothing was laid.
    return vv::BroughtBack{request.path, wanted.id.to_hex(), false};
  }
  TARNEL_TRY(say_downloading(*desk, wanted.spec));
  TARNEL_TRY(lay_and_keep(*desk, path, wanted.spec));
  context.out("✓ " + std::string(path) + " is back as it was " + phrase + ".");
  vv::say_how_to_keep(context, desk::current_work(desk->local).has_value());
  return vv::BroughtBack{request.path, wanted.id.to_hex(), true};
}

// Does not look for unsaved changes: whatever file is at the path gets replaced. path_is_unsaved
// answers that question beforehand.
TarnelResult<void> lay_version(context::Context& context, std::string_view path, const cas::FileSpec& spec) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  return lay_and_keep(desk, path, spec);
}

TarnelResult<bool> path_is_unsaved(context::Context& context, std::string_view path) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  const Commit tip = TARNEL_TRY(desk.ossel.commit(desk.local.tip()));
  return unsaved_at(desk, tip, path);
}

}  // namespace tarnel::verbs::ossel::versions
