/*
 * Decides for each entry of a slot's list whether its file is intact, changed or gone. check_slot
 * runs check_one over the entries through disk::in_parallel and then, on one thread and in list
 * order, folds the results into the list. A file whose inode, modification time and size equal the
 * recorded stamp takes the recorded verdict; otherwise file_matches hashes its content. stamp_of
 * withholds a usable stamp from a file modified very recently, which makes the next check read it
 * again.
 */
#include "play/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "cas/packframe.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "play/disk.h"
#include "play/listing.h"
#include "text/text.h"

namespace tarnel::play {

namespace fs = std::filesystem;

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What one worker found. Without a stamp, the list entry keeps the stamp and flag it had.
struct Result {
  State state = State::Gone;
  std::optional<Stamp> stamp;
  bool differs = false;
  std::int64_t seen_ns = 0;
};

Result check_one(const fs::path& slot, const Laid& entry, tree::BlockStore& nodes, bool keeps_modes) {
  const fs::path path = slot / entry.file.path;
  auto status = platform::status_no_follow(path);
  if (!status) return {};
  if (entry.file.spec.mode == cas::kModeSymlink) {
    // A link has no stamp to rely on, so its text is hashed at each check, and a wrong text counts
    // as Gone, not Changed.
    return {file_matches(path, entry.file, nodes) ? State::Intact : State::Gone, std::nullopt, false, 0};
  }
  if (status->kind != platform::EntryKind::File && status->kind != platform::EntryKind::Link) return {};
  Stamp now{status->inode, status->modified_ns, status->size};
  // Only a missing execute bit on a file that should be executable is a fault of mode, and only
  // where the volume keeps modes.
  bool mode_fine = !(keeps_modes && entry.file.spec.mode == cas::kModeExecutable &&
                     status->kind == platform::EntryKind::File && !status->any_execute_bit());
  bool matches = now == entry.stamp ? !entry.differs : file_matches(path, entry.file, nodes);
  Result result;
  result.state = matches && mode_fine ? State::Intact : State::Changed;
  result.seen_ns = status->kind == platform::EntryKind::File ? status->modified_ns : 0;
  // A change of mode does not move the stamp. Recording one now with `differs` set would keep
  // condemning good content after the execute bit is restored.
  if (mode_fine) {
    result.stamp = stamp_of(*status);
    result.differs = result.state == State::Changed;
  }
  return result;
}

}  // namespace

Stamp stamp_of(const platform::FileStatus& status) {
  // A time with no fraction of a second may come from a file system with coarse times, so it
  // counts as recent for 2 s instead of 50 ms.
  const std::int64_t recent = status.modified_ns % 1000000000 != 0 ? 50000000 : 2000000000;
  // Zero inode and time match no ordinary file's status, so the comparison in check_one fails next
  // time and the content is read.
  if (now_ns() - status.modified_ns < recent) return {0, 0, status.size};
  return {status.inode, status.modified_ns, status.size};
}

std::optional<std::string> link_text(const fs::path& path) {
  std::error_code error;
  fs::path target = fs::read_symlink(path, error);
  if (error || !text::is_utf8(target.string())) return std::nullopt;
  return target.string();
}

bool file_matches(const fs::path& path, const Listed& entry, tree::BlockStore& nodes) {
  if (entry.spec.mode == cas::kModeSymlink) {
    auto text = link_text(path);
    return text && cas::packframe::chunk_id(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size())) ==
                       entry.spec.id;
  }
  auto status = disk::regular_file_at(path);
  // The size is compared first, which spares reading a file that cannot match.
  if (!status || status->size != entry.spec.size) return false;
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  auto pieces = parts_of(nodes, entry.spec);
  if (!pieces) return false;
  std::vector<std::uint8_t> buffer;
  for (const Piece& piece : *pieces) {
    buffer.resize(piece.length);
    if (platform::read_exact_at(file.get(), piece.offset, buffer)) return false;
    if (cas::packframe::chunk_id(buffer) != piece.id) return false;
  }
  return true;
}

Checked check_slot(const fs::path& slot, std::vector<Laid>& list, tree::BlockStore& nodes, bool keeps_modes) {
  // The operation below never returns an error, so no failure stops the others and the outcome can
  // be dropped.
  std::vector<Result> results(list.size());
  // Each worker writes only its own result; the node store only reads files.
  (void)disk::in_parallel(list.size(), [&](std::size_t i) -> TarnelResult<void> {
    results[i] = check_one(slot, list[i], nodes, keeps_modes);
    return {};
  });
  Checked checked;
  for (std::size_t i = 0; i < list.size(); ++i) {
    checked.states.push_back(results[i].state);
    checked.seen_ns.push_back(results[i].seen_ns);
    if (!results[i].stamp) continue;
    // `changed` is set only when an entry really takes something new, so a check that finds all as
    // recorded leaves it false.
    if (*results[i].stamp != list[i].stamp || results[i].differs != list[i].differs) {
      list[i].stamp = *results[i].stamp;
      list[i].differs = results[i].differs;
      checked.changed = true;
    }
  }
  return checked;
}

}  // namespace tarnel::play
