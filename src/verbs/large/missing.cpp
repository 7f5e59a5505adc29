/*
 * Turns the outcome of place() into words: lines for the person, an error, or a refusal to ship.
 * Each form treats a missing Git LFS ahead of a failed download, since place() then returns before
 * fetching and leaves no detail to show. need_git_lfs and fill_in_error yield nothing when no file
 * is missing; ship_refusal has no such check, so it is to be called with missing files.
 */
#include "verbs/large/missing.h"

#include "git/large_files.h"
#include "text/text.h"
#include "verbs/shortage.h"

namespace tarnel::verbs::large {
namespace {

constexpr std::size_t kNamed = 6;
constexpr std::size_t kDetailLines = 6;

// "{files} is a large file" or "{files} are large files".
std::string files_are_large(const std::vector<std::string>& paths) {
  // Ends without a full stop, because the callers carry the sentence on.
  bool one = paths.size() == 1;
  return text::file_list(paths, kNamed) + (one ? " is a large file" : " are large files");
}

}  // namespace

void need_git_lfs(context::Context& context, const Placed& placed) {
  if (placed.missing.empty()) return;
  bool one = placed.missing.size() == 1;
  if (placed.lfs_missing) {
    context.out("! This project now keeps large files with Git LFS, which is not installed on this computer.");
    context.out("  " + files_are_large(placed.missing) + ", and cannot be opened until it is. " +
                git::lfs_install_hint());
    return;
  }
  // The detail may come from Git LFS's failed fetch or from place()'s own failed copy; either can
  // tell of a full disk, which calls for other advice than a failed download.
  if (shortage_in(placed.detail) == Shortage::Room) {
    context.out("! " + files_are_large(placed.missing) +
                " that did not fit: there is not enough room on this computer's disk.");
    context.out("  " + std::string(one ? "It" : "They") + " cannot be opened until " +
                (one ? "it is" : "they are") + " in. Make some room on the disk that holds \"" +
                context.folder.string() + "\", then " + context.cmd("save") + " again.");
    context.out(text::indent(text::tail(placed.detail, kDetailLines)));
    return;
  }
  context.out("! " + files_are_large(placed.missing) + " whose content could not be downloaded. " +
              (one ? "It" : "They") + " cannot be opened until it is.");
  // Without a remote place() fetches nothing, so the detail can be empty here.
  if (!placed.detail.empty()) context.out(text::indent(text::tail(placed.detail, kDetailLines)));
  if (context.has_remote) {
    context.out("  The next " + context.cmd("save") + " that reaches GitHub gets it.");
  } else {
    context.out("  The project is not connected to GitHub.");
  }
}

// A full disk gets no wording of its own here; the last lines of the detail carry the cause.
std::optional<TarnelError> fill_in_error(const Placed& placed) {
  if (placed.missing.empty()) return std::nullopt;
  if (placed.lfs_missing) {
    return git::git_lfs_missing_error(files_are_large(placed.missing) +
                                      ", kept with Git LFS, which is not installed on this computer.");
  }
  bool one = placed.missing.size() == 1;
  return TarnelError(files_are_large(placed.missing) + " whose content could not be downloaded.")
      .details(text::tail(placed.detail, kDetailLines))
      .hint(one ? "It cannot be opened until it is." : "They cannot be opened until they are.");
}

TarnelError ship_refusal(const context::Context& context, const Placed& placed) {
  TarnelError refusal =
      TarnelError("Not shipped: " + files_are_large(placed.missing) +
                  " whose content is not in this folder, so the checks cannot look at the real thing.")
          .hint("Your work is saved, and " + context.main + " is untouched.");
  // Both endings share the opening and first hint built above. The kind NoGitLfs sets this refusal
  // apart from one after a failed download.
  if (placed.lfs_missing) {
    return std::move(refusal)
        .hint("Large files are kept with Git LFS, which is not installed on this computer.")
        .hint(git::lfs_install_hint())
        .kind(ErrorKind::NoGitLfs);
  }
  return std::move(refusal).details(text::tail(placed.detail, kDetailLines)).hint("Ship again once GitHub can be reached.");
}

}  // namespace tarnel::verbs::large
