/*
 * Settles one conflicted file by merging its three index stages again, with the chosen side
 * winning only where the changes collide. The merge runs on copies in a temporary folder; its
 * result is stored as a blob, from which the index entry and then the folder's file are set.
 * Declined comes back only before the index or the file is touched, so the caller can still settle
 * the file another way.
 */
#include "verbs/keep_side.h"

#include <array>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/try.h"
#include "temp/temp.h"
#include "text/text.h"

namespace tarnel::verbs {
namespace {

struct Stage {
  std::string mode;
  std::string id;
};
using Stages = std::array<std::optional<Stage>, 3>;  // base, mine, theirs

TarnelResult<Stages> stages_of(context::Context& context, std::string_view path) {
  Stages stages;
  for (const std::string& piece : TARNEL_TRY(context.git.zlist({"ls-files", "-u", "-z", "--", std::string(path)}))) {
    auto record = git::read_unmerged_record(piece);
    // A pathspec can also match files below a folder or through a pattern, so only the exact path
    // is kept. Stages 1 to 3 become indexes 0 to 2.
    if (!record || record->path != path || record->stage < 1 || record->stage > 3) continue;
    stages[record->stage - 1] = Stage{record->mode, record->id};
  }
  return stages;
}

// Needs all three stages, so a file added or deleted on one side fails, and modes starting with
// 100, which are regular files rather than links.
bool mergeable(const Stages& stages) {
  for (const auto& stage : stages) {
    if (!stage || !stage->mode.starts_with("100")) return false;
  }
  return true;
}

}  // namespace

TarnelResult<KeptSide> keep_side_merged(context::Context& context, std::string_view path, std::string_view side) {
  Stages stages = TARNEL_TRY(stages_of(context, path));
  if (!mergeable(stages)) return KeptSide::Declined;
  auto folder = temp::TempDir::create("tarnel-keep-");
  if (!folder) return std::unexpected(TarnelError::from(folder.error()));
  constexpr std::array<const char*, 3> kNames = {"base", "mine", "theirs"};
  for (std::size_t i = 0; i < stages.size(); ++i) {
    auto content = context.git.bytes({"cat-file", "blob", stages[i]->id});
    if (!content) return KeptSide::Declined;
    auto written = platform::write_replacing(folder->path() / kNames[i], *content, platform::hidden_temp_name,
                                             {.sync = false});
    if (!written) return std::unexpected(TarnelError::from(written.error()));
  }
  auto copy = [&](const char* name) { return text::utf8_lossy((folder->path() / name).native()); };
  process::Captured merged = TARNEL_TRY(context.git.raw(
      {"merge-file", "-p", side == "theirs" ? "--theirs" : "--ours", copy("mine"), copy("base"), copy("theirs")}));
  if (merged.timed_out || merged.exit_code != 0) return KeptSide::Declined;
  git::RunOptions content;
  content.input = std::move(merged.stdout_bytes);
  std::string blob = TARNEL_TRY(context.git.out_with({"hash-object", "-w", "--stdin"}, content));
  const Stage& chosen = *stages[side == "theirs" ? 2 : 1];
  // Writing the plain entry drops the path's conflict stages. The checkout below copies from the
  // index, so it has to come second.
  TARNEL_TRY(context.git.out_with({"update-index", "--cacheinfo", chosen.mode + "," + blob + "," + std::string(path)}));
  TARNEL_TRY(context.git.out_with({"checkout-index", "--force", "--", std::string(path)}));
  return KeptSide::Combined;
}

}  // namespace tarnel::verbs
