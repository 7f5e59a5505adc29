/*
 * Pushes the large files of a ref through Git LFS and turns a failure into a message. upload()
 * runs git plainly or under a watcher, depending on whether progress is shown; when a watched run
 * fails, without_meter takes the progress lines out of its output.
 */
#include "verbs/large/upload.h"

#include "context/progress.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/large/pointer.h"

namespace tarnel::verbs::large {

std::string without_meter(std::string_view text) {
  std::string kept;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Cuts at "\r" too, since a meter redraws its line with it. "a\r\n\nb" becomes "a\nb", as the
    // empty pieces are dropped.
    std::size_t cut = text.find_first_of("\r\n", start);
    std::string_view piece = text::trim_end(text.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (!piece.empty() && !context::parse_lfs_progress(piece)) {
      if (!kept.empty()) kept += '\n';
      kept += piece;
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return kept;
}

TarnelResult<std::optional<std::string>> upload(context::Context& context, std::string_view ref) {
  if (!context.git.skip_large_files() || !context.has_remote) return std::nullopt;
  git::Args args = {"lfs", "push", context.remote, std::string(ref)};
  git::RunOptions options;
  // A run that may wait for an answer from the user gets no time limit.
  if (!context.git.prompting()) options.time_limit = kTransferTimeLimit;
  if (!context.shows_progress()) {
    git::Output output = TARNEL_TRY(context.git.run_watched(args, options, nullptr));
    if (output.ok) return std::nullopt;
    return std::optional<std::string>(std::string(kNotSent) + "\n" + output.complaint());
  }
  // Git LFS shows no meter when its output is not a terminal, unless forced.
  options.env.emplace_back("GIT_LFS_FORCE_PROGRESS", "1");
  git::Watcher watcher{[&](std::string_view out, std::string_view err) {
    context::report_upload_output(context, out, err);
  }};
  git::Output output = TARNEL_TRY(context.git.run_watched(args, options, &watcher));
  context.progress(std::nullopt);
  if (output.ok) return std::nullopt;
  std::string detail = without_meter(output.stderr_text);
  // Standard output is used only when standard error held nothing but meters and blanks.
  if (detail.empty()) detail = without_meter(output.stdout_text);
  return std::optional<std::string>(std::string(kNotSent) + "\n" + detail);
}

}  // namespace tarnel::verbs::large
