/*
 * Puts one file's older content into the game folder and leaves it there as an unsaved change.
 * bring_back checks the path and version first, then either refuses, reports that nothing needs
 * doing, or writes. Content that is still elsewhere is downloaded before git touches the folder,
 * so a failed download leaves the file as it was. git then writes what the commit holds, and a
 * large file's content is laid over the pointer. Hosted games turn off to their own backend right
 * after the path checks.
 */
#include "verbs/versions/bring_back.h"

#include <filesystem>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/guard.h"
#include "verbs/large/pointer.h"
#include "verbs/ossel/versions/bring_back.h"
#include "verbs/shared_steps.h"
#include "verbs/versions/content.h"
#include "verbs/versions/game_path.h"
#include "verbs/versions/history.h"
#include "verbs/work.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs::versions {

TarnelError has_no_file(std::string_view path) {
  return TarnelError("That version has no " + std::string(path) + ": the file was deleted in it, or not made yet.");
}

// The kind lets a caller tell this refusal from the others, and the same request passes this point
// once `replace` is set.
TarnelError would_replace_unsaved(context::Context& context, std::string_view path) {
  return TarnelError(std::string(path) +
                     " has changes that are not saved, and bringing another version back would replace them.")
      .hint("To keep them, " + context.cmd("save") + " first: then they are a version of their own, to bring back in turn.")
      .kind(ErrorKind::UnsavedInTheWay);
}

void say_how_to_keep(context::Context& context, bool on_unshipped_work) {
  if (on_unshipped_work) {
    context.out("  It is a change like any other: " + context.cmd("save") + " to keep it.");
  } else {
    context.out("  It is a change like any other: begin a piece of work with " +
                context.cmd("start", "\"a name\"", "a name") + " to save it.");
  }
}

namespace {

// Entries match by exact text, so the path must be the form that game_path returned.
TarnelResult<bool> listed_as_unsaved(context::Context& context, std::string_view path) {
  std::vector<git::StatusEntry> entries = TARNEL_TRY(context.git.status_entries());
  for (const git::StatusEntry& entry : entries) {
    if (entry.path == path) return true;
  }
  return false;
}

// Compares git ids, not the folder's bytes. That is enough only because bring_back asks after the
// status did not list the file, so HEAD's object stands for what is in the folder.
TarnelResult<bool> already_there(context::Context& context, const std::string& version, std::string_view path) {
  auto saved = TARNEL_TRY(object_at(context, "HEAD", path));
  auto wanted = TARNEL_TRY(object_at(context, version, path));
  return saved == wanted;
}

// A large file's content must be here before git puts the version back.
TarnelResult<Content> fetched(context::Context& context, const Content& content, const std::string& version,
                              std::string_view path) {
  if (!std::holds_alternative<where::Missing>(content.place)) return content;
  context.out("• Downloading that version (" + text::file_size(content.size) + ").");
  auto got = TARNEL_TRY(download(context, version, path));
  // A download can end without an error and still leave the content missing. Going on would put
  // bare pointer text in the game folder.
  if (!got || std::holds_alternative<where::Missing>(got->place)) return std::unexpected(not_downloaded(path, ""));
  return *got;
}

TarnelResult<void> restore(context::Context& context, const std::string& version, std::string_view path) {
  git::RunOptions options = literal_paths();
  // With --worktree alone the index stays as it is, so the result is a plain unstaged change.
  git::Output restored = TARNEL_TRY(context.git.run_watched(
      {"restore", "--worktree", "--source=" + version, "--", std::string(path)}, options, nullptr));
  if (!restored.ok) {
    return std::unexpected(TarnelError(std::string(path) + " could not be brought back.").details(restored.complaint()));
  }
  return {};
}

// git leaves a large file as its pointer text; the object's content goes
// in its place.
TarnelResult<void> lay_large_content(context::Context& context, const Content& content, std::string_view path) {
  const auto* object = std::get_if<where::File>(&content.place);
  // Any other place means a plain git object, whose bytes restore has already written in full.
  if (!object) return {};
  std::error_code error;
  std::uint64_t size = std::filesystem::file_size(context.folder / path, error);
  // A file of 1024 bytes or more is no pointer, so there is nothing to replace. A pointer of about
  // 130 bytes goes on to lay_object.
  if (error || size >= kPointerSizeLimit) return {};
  return large::lay_object(context, object->path, std::string(path));
}

TarnelResult<void> say_how_to_keep_git(context::Context& context) {
  auto branch = TARNEL_TRY(current_branch(context.git));
  // Without a branch, on main, or on work that has shipped, the hint is to start new work. The
  // shipped test runs last, only for a branch other than main.
  bool on_unshipped_work = branch && *branch != context.main && !TARNEL_TRY(work_has_shipped(context, *branch));
  say_how_to_keep(context, on_unshipped_work);
  return {};
}

}  // namespace

TarnelResult<BroughtBack> bring_back(context::Context& context, const BringBack& request) {
  std::string path = TARNEL_TRY(game_path(request.path));
  TARNEL_TRY(folder_file(context, path));
  if (context.ossel) return ossel::versions::bring_back(context, request, path);
  TARNEL_TRY(refuse_if_busy(context));
  std::string version = TARNEL_TRY(known_commit(context, request.version));
  auto content = TARNEL_TRY(locate(context, version, path));
  if (!content) return std::unexpected(has_no_file(path));
  History listed = TARNEL_TRY(history(context, path));
  std::string phrase = describe_version_time(listed_version(listed, version));

  // With unsaved changes the already_there test is skipped: bringing back HEAD's own version over
  // an edited file must still write, although the two ids are equal.
  if (TARNEL_TRY(listed_as_unsaved(context, path))) {
    if (!request.replace) return std::unexpected(would_replace_unsaved(context, path));
  } else if (TARNEL_TRY(already_there(context, version, path))) {
    context.out("• " + path + " is already as it was " + phrase + ".");
    return BroughtBack{request.path, version, false};
  }
  Content here = TARNEL_TRY(fetched(context, *content, version, path));
  TARNEL_TRY(restore(context, version, path));
  TARNEL_TRY(lay_large_content(context, here, path));
  context.out("✓ " + path + " is back as it was " + phrase + ".");
  TARNEL_TRY(say_how_to_keep_git(context));
  return BroughtBack{request.path, version, true};
}

// Makes no test of unsaved changes itself; has_unsaved_changes is the separate question for that.
TarnelResult<void> bring_back_file(context::Context& context, std::string_view path, const cas::FileSpec& spec) {
  std::string checked = TARNEL_TRY(game_path(path));
  TARNEL_TRY(folder_file(context, checked));
  return ossel::versions::lay_version(context, checked, spec);
}

TarnelResult<bool> has_unsaved_changes(context::Context& context, std::string_view path) {
  std::string checked = TARNEL_TRY(game_path(path));
  return ossel::versions::path_is_unsaved(context, checked);
}

}  // namespace tarnel::verbs::versions
