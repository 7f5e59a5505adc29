/*
 * Keeps a chain of records in a block store, with a small file naming the newest. An append takes
 * the lock, reads the head, builds a record that points back to it, stores the record and then
 * replaces the head, in that order. Reading the newest record goes the other way: the head gives
 * an id, the id gives a block, and the block is decoded and checked against the id.
 */
#include "tree/oplog.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/try.h"
#include "platform/unique_fd.h"

namespace tarnel::tree::oplog {
namespace {

namespace fs = std::filesystem;

std::unexpected<TreeError> io_error(std::error_code error) {
  return std::unexpected(TreeError::from_io(error));
}

std::uint64_t now_millis() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1970 gives negative seconds, which would turn into a huge unsigned time.
  // Otherwise 5 s and 250,000,000 ns give 5250.
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

TreeResult<OpLog> OpLog::open(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(TreeError::from_io(ec));
  auto store = TARNEL_TRY(FsBlockStore::open(folder / "ops", true));
  return OpLog(folder, std::move(store));
}

TreeResult<std::optional<OpId>> OpLog::head_id() const {
  platform::UniqueFd file(platform::open_retrying(folder_ / "head", O_RDONLY));
  if (!file.valid()) {
    if (errno == ENOENT) return std::optional<OpId>{};
    return io_error(platform::last_error());
  }
  // Read one byte more than a head holds, to tell a longer file apart.
  platform::Bytes held;
  if (auto ec = platform::read_up_to(file.get(), 66, held)) return io_error(ec);
  std::string_view text(reinterpret_cast<const char*>(held.data()), held.size());
  const std::size_t got = text.size();
  std::optional<cas::Hash32> id;
  if (got == 65 && text[64] == '\n') id = cas::Hash32::from_hex(text.substr(0, 64));
  if (!id) return std::unexpected(TreeError::corrupt("the log's head does not name an operation"));
  return std::optional<OpId>(*id);
}

TreeResult<std::optional<Op>> OpLog::head() {
  auto id = TARNEL_TRY(head_id());
  if (!id) return std::optional<Op>{};
  auto op = TARNEL_TRY(read(*id));
  return std::optional<Op>(std::move(op));
}

TreeResult<Op> OpLog::read(const OpId& id) {
  auto block = TARNEL_TRY(store_.get(id));
  if (!block) return std::unexpected(TreeError::missing(id));
  auto op = TARNEL_TRY(Op::decode(**block));
  // decode computes the id from the bytes, so a block whose content does not match the id it was
  // asked for is refused.
  if (!cas::same_id(op.id, id)) return std::unexpected(TreeError::mismatch(id));
  return op;
}

TreeResult<Op> OpLog::record(std::string_view verb, const View& view) {
  // Held until the record is written; dropping it releases the lock on
  // every path out.
  auto lock = platform::FileLock::take(folder_ / "lock", platform::LockMode::Exclusive);
  if (!lock) return io_error(lock.error());
  // Read under the lock, or two writers could both take the same record as their previous and one
  // would drop out of the chain.
  auto current = TARNEL_TRY(head());
  std::optional<OpId> previous;
  if (current) previous = (current)->id;
  auto op = TARNEL_TRY(Op::make(previous, now_millis(), std::string(verb), 0, std::nullopt, view));
  auto bytes = TARNEL_TRY(op.encode());
  // Stored before the head names it: a failure in between leaves the old head in place and a
  // record nothing points to.
  TARNEL_TRY(store_.put(op.id, bytes));
  TARNEL_TRY(write_head(op.id));
  return op;
}

TreeResult<void> OpLog::write_head(const OpId& id) {
  std::string line = id.to_hex() + "\n";
  if (auto ec = replace_file(folder_ / "head", view_of(line), true)) {
    return std::unexpected(TreeError::from_io(ec));
  }
  flush_folder(folder_);
  return {};
}

}  // namespace tarnel::tree::oplog
