/*
 * Lays into the folder the files that the journal's base version holds and the folder still lacks.
 * Both fill_rest and still_missing first compare the count of the base's tree with the number of
 * files the journal lists, and walk the tree only when the tree has more. fill_rest then works
 * batch by batch: the files go in, the journal is saved, and only then do they count as laid. The
 * mark of an unfinished join is removed last, after a flushed save, so an error at an earlier step
 * leaves it in place.
 */
#include "verbs/ossel/join/fill_rest.h"

#include <algorithm>

#include "ossel/blocks.h"
#include "ossel/content.h"
#include "ossel/joining.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "tree/error.h"
#include "tree/prolly_tree.h"
#include "workspace/error.h"

namespace tarnel::verbs::ossel::join {
namespace {

using tarnel::ossel::PathSpec;

TarnelResult<std::uint64_t> entries_in(tarnel::ossel::Ossel& ossel, const cas::Hash32& root) {
  tarnel::ossel::Blocks blocks(ossel);
  auto count = tree::ProllyTree(blocks, tree::kTreeLayout).count(root);
  if (!count) return std::unexpected(TarnelError::from(std::move(count.error())));
  return *count;
}

// Single files the journal does not list and the folder holds no regular
// file for; a folder or a link standing at the path is laid over.
TarnelResult<std::vector<PathSpec>> files_missing(desk::Desk& desk) {
  std::vector<PathSpec> missing;
  for (auto& [path, entry] :
       TARNEL_TRY(tarnel::ossel::content::files_under(desk.ossel, desk.journal.base()))) {
    // The journal is asked before the disk, so a listed file is not looked for in the folder, even
    // if it was deleted there. A status that cannot be read counts as no file, and the path is
    // taken as missing.
    if (!entry.is_file() || desk.journal.files().contains(path)) continue;
    auto status = platform::status_no_follow(desk.ossel.folder() / path);
    if (status && status->kind == platform::EntryKind::File) continue;
    missing.emplace_back(std::move(path), entry.as_file());
  }
  return missing;
}

context::Progress laying(std::uint64_t total, std::uint64_t files_done, std::uint64_t files_total,
                         std::uint64_t bytes_done) {
  context::Progress report;
  report.total = total;
  report.files_done = files_done;
  report.files_total = files_total;
  report.bytes_done = bytes_done;
  return report;
}

}  // namespace

// Each batch starts with one file whatever its size, so the loop moves on and the counts add up to
// the number of files. Sizes of 200,000,000, 60,000,000 and 10,000,000 give {2, 1}: the first two
// make 260,000,000, and the third would pass 268,435,456. No files give no batches.
std::vector<std::size_t> fill_batches(std::span<const PathSpec> files) {
  std::vector<std::size_t> batches;
  std::size_t at = 0;
  while (at < files.size()) {
    std::size_t count = 1;
    std::uint64_t bytes = files[at].second.size;
    while (at + count < files.size() && count < kFillBatchFiles &&
           bytes + files[at + count].second.size <= kFillBatchBytes) {
      bytes += files[at + count].second.size;
      ++count;
    }
    batches.push_back(count);
    at += count;
  }
  return batches;
}

TarnelResult<std::uint64_t> still_missing(desk::Desk& desk) {
  const std::uint64_t entries = TARNEL_TRY(entries_in(desk.ossel, desk.journal.base()));
  if (entries <= desk.journal.files().size()) return 0;
  return TARNEL_TRY(files_missing(desk)).size();
}

TarnelResult<std::vector<std::string>> fill_rest(desk::Desk& desk) {
  const std::uint64_t entries = TARNEL_TRY(entries_in(desk.ossel, desk.journal.base()));
  if (entries <= desk.journal.files().size()) {
    TARNEL_TRY(tarnel::ossel::clear_joining_mark(desk.ossel.folder()));
    return std::vector<std::string>();
  }
  // A higher count in the tree need not mean a file is missing, since files_missing leaves out
  // unlisted paths where a regular file stands. With none missing the loop is skipped, but the
  // journal is still saved and the mark removed.
  const std::vector<PathSpec> missing = TARNEL_TRY(files_missing(desk));
  std::uint64_t total = 0;
  for (const PathSpec& file : missing) total += file.second.size;

  std::vector<std::string> laid;
  std::uint64_t bytes_laid = 0;
  std::size_t at = 0;
  for (std::size_t count : fill_batches(missing)) {
    const std::span<const PathSpec> batch(missing.data() + at, count);
    std::uint64_t batch_bytes = 0;
    for (const PathSpec& file : batch) batch_bytes += file.second.size;
    std::uint64_t running = 0;
    TARNEL_TRY(desk.ossel.fill_in(desk.journal, batch, [&](std::uint64_t bytes) {
      // Held at the sum of the batch's file sizes, so the bytes reported cannot pass the total.
      running = std::min(batch_bytes, running + bytes);
      desk.context.progress(laying(total, laid.size(), missing.size(), bytes_laid + running));
    }));
    // Not flushed: the atomic replacement keeps the journal whole, and a
    // journal that lost its last batch only lays that batch again.
    if (auto saved = desk.journal.save(false); !saved)
      return std::unexpected(TarnelError::from(std::move(saved.error())));
    bytes_laid += batch_bytes;
    for (const PathSpec& file : batch) laid.push_back(file.first);
    desk.context.progress(laying(total, laid.size(), missing.size(), bytes_laid));
    at += count;
  }
  desk.context.progress(std::nullopt);
  // Every file of the version is here: a join that laid them is done, and
  // its mark goes once the journal that lists them is on the disk.
  if (auto saved = desk.journal.save(true); !saved)
    return std::unexpected(TarnelError::from(std::move(saved.error())));
  TARNEL_TRY(tarnel::ossel::clear_joining_mark(desk.ossel.folder()));
  return laid;
}

TarnelResult<large::Placed> fill_in(context::Context& context) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  large::Placed placed;
  placed.placed = TARNEL_TRY(fill_rest(desk));
  if (!placed.placed.empty())
    TARNEL_TRY(desk.local.record(desk.ossel.folder(), "fill in", desk.standing()));
  return placed;
}

}  // namespace tarnel::verbs::ossel::join
