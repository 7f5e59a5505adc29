/*
 * Reduces two sides of a file to a verdict or a line diff. On a game kept in git each side becomes
 * the id of a content object, so an absent file, the folder's file and an old version all go
 * through the same git diff. A hosted game gets both texts from its backend and compares them
 * without git. The comparisons of whole work find the base once, then call compare for each path
 * with the folder's file as the second side.
 */
#include "verbs/versions/compare.h"

#include "platform/try.h"
#include "text/text.h"
#include "verbs/clash_kind.h"
#include "verbs/ossel/versions/content.h"
#include "verbs/ossel/versions/work.h"
#include "verbs/versions/content.h"
#include "verbs/versions/game_path.h"
#include "verbs/versions/history.h"
#include "verbs/versions/line_compare.h"
#include "verbs/work.h"
#include "workspace/error.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;

// Stores a blob of zero bytes, so that a side without a file has an id that git diff can read.
TarnelResult<std::string> empty_object(context::Context& context) {
  git::RunOptions empty;
  empty.input = "";
  return context.git.out_with({"hash-object", "-w", "--stdin"}, empty);
}

// Only the folder's own file is compared from disk: a large file's object
// elsewhere is the content of a file that is no text.
TarnelResult<std::optional<std::string>> folder_object(context::Context& context, const fs::path& file,
                                                       std::string_view path) {
  fs::path own = TARNEL_TRY(folder_file(context, path));
  // Both paths are normalized first, so that "a/./b" and "a/b" count as the same file. A large
  // file's object lies at another path and ends here as not comparable.
  if (file.lexically_normal() != own.lexically_normal() || has_binary_content(file)) return std::nullopt;
  // The bytes are hashed as they lie on disk, without line-end conversion; the diff's options and
  // read_diff deal with carriage returns later. -w is needed because git diff reads the object
  // from the store.
  return TARNEL_TRY(
      context.git.out_with({"hash-object", "-w", "--no-filters", "--", text::utf8_lossy(fs::absolute(file).string())}));
}

// A side named by a version that git cannot find would otherwise read as
// a version without the file: the whole file would show as added.
TarnelResult<void> refuse_unknown(context::Context& context, const Side& side) {
  if (side) TARNEL_TRY(refuse_unknown_version(context, *side));
  return {};
}

TarnelResult<Compared> compare_hosted(context::Context& context, std::string_view path, const Side& first,
                                      const Side& second) {
  std::string checked = TARNEL_TRY(game_path(path));
  TARNEL_TRY(folder_file(context, checked));
  auto left = TARNEL_TRY(ossel::versions::compare_versions(context, first, checked));
  auto right = TARNEL_TRY(ossel::versions::compare_versions(context, second, checked));
  if (!left || !right) return compared::NotText{};
  return compare_texts(*left, *right);
}

// A hosted work began at its base; a git-kept one where it left main.
TarnelResult<Side> base_of_work(context::Context& context) {
  if (context.ossel) return Side(TARNEL_TRY(ossel::versions::compare_hosted_work(context)).base);
  // Without a main ref the base is an absent side, and each file shows as wholly added.
  if (!TARNEL_TRY(context.git.exists(context.main_ref))) return std::nullopt;
  return context.git.try_some({"merge-base", context.main_ref, "HEAD"});
}

// `of_the_work`: the paths are the work's own files, not ones a caller
// named, and one of them that no version can hold must not hide what the
// work changes in all the others; a path a caller names is refused.
TarnelResult<std::vector<Changed>> compare_with(context::Context& context, const Side& base,
                                                const std::vector<std::string>& paths, bool of_the_work) {
  std::vector<Changed> list;
  for (const std::string& path : paths) {
    if (of_the_work && !workspace::is_game_path(path)) {
      list.push_back({path, compared::Unreadable{workspace::WorkspaceError::bad_path(path).to_string()}});
      continue;
    }
    // The second side is a present, empty name, which means the file in the folder. An absent Side
    // here would compare against no file and show everything as removed.
    Compared compared = TARNEL_TRY(compare(context, path, base, std::string()));
    list.push_back({path, std::move(compared)});
  }
  return list;
}

}  // namespace

// Drops a carriage return only when a line feed follows directly: "a\r\nb\rc" becomes "a\nb\rc",
// and one at the very end of the text stays.
std::string without_carriage_returns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
    out.push_back(text[at]);
  }
  return out;
}

// Walks git's header line by line and stops at the first hunk, so a line of the file itself that
// begins with "Binary files" is not mistaken for git's notice. Empty output gives Same, as when
// two objects differ only in carriage returns at line ends.
Compared read_diff(std::string_view output) {
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    std::string_view line = output.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with("@@")) return compared::Diff{without_carriage_returns(output.substr(at))};
    if (line.starts_with("Binary files ")) return compared::NotText{};
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return compared::Same{};
}

TarnelResult<std::optional<std::string>> comparable_object(context::Context& context, const Side& version,
                                                           std::string_view path) {
  if (!version) return TARNEL_TRY(empty_object(context));
  auto content = TARNEL_TRY(locate(context, *version, path));
  if (!content) return TARNEL_TRY(empty_object(context));
  // A side of exactly 1,048,576 bytes is still compared; one byte more is not.
  if (content->size > kLargestCompared) return std::nullopt;
  // A blob is not tested for binary bytes here: git diff reports those itself, and read_diff turns
  // that into NotText.
  if (const auto* object = std::get_if<where::Object>(&content->place)) return object->id;
  if (const auto* file = std::get_if<where::File>(&content->place)) return folder_object(context, file->path, path);
  return std::nullopt;
}

TarnelResult<Compared> compare(context::Context& context, std::string_view path, const Side& first,
                               const Side& second) {
  TARNEL_TRY(refuse_unknown(context, first));
  TARNEL_TRY(refuse_unknown(context, second));
  if (context.ossel) return compare_hosted(context, path, first, second);
  auto left = TARNEL_TRY(comparable_object(context, first, path));
  auto right = TARNEL_TRY(comparable_object(context, second, path));
  if (!left || !right) return compared::NotText{};
  // Equal ids mean equal bytes, which saves running the diff.
  if (*left == *right) return compared::Same{};
  // The context of 1,048,576 lines covers any side let through, since a line takes at least one
  // byte and larger sides were turned away. So one hunk holds both files whole. The --no- options
  // keep a user's git settings from changing the format that read_diff expects.
  git::Output diff = TARNEL_TRY(context.git.run_watched({"diff", "--no-color", "--no-ext-diff", "--no-textconv",
                                                         "--ignore-cr-at-eol", "--unified=1048576", *left, *right},
                                                        {}, nullptr));
  // Without --exit-code git diff succeeds even when the sides differ, so a failure here is a real
  // one.
  if (!diff.ok) {
    return std::unexpected(TarnelError("The two versions of " + std::string(path) + " could not be compared.")
                               .details(diff.complaint()));
  }
  return read_diff(diff.stdout_text);
}

TarnelResult<std::vector<Changed>> compare_work(context::Context& context, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<Changed>();
  Side base = TARNEL_TRY(base_of_work(context));
  return compare_with(context, base, paths, false);
}

TarnelResult<std::vector<Changed>> compare_my_work(context::Context& context) {
  if (context.ossel) {
    ossel::versions::HostedWork work = TARNEL_TRY(ossel::versions::compare_hosted_work(context));
    return compare_with(context, work.base, work.files, true);
  }
  MyWork work = TARNEL_TRY(my_work(context));
  if (work.changed.empty()) return std::vector<Changed>();
  Side base = TARNEL_TRY(base_of_work(context));
  return compare_with(context, base, work.changed, true);
}

}  // namespace tarnel::verbs::versions
