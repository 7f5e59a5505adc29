/*
 * Keeps each block in a file whose path is worked out from its id. A put first compares the file
 * already there, so an unchanged block is not rewritten; otherwise it makes the fan-out folder,
 * replaces the file whole and, with sync on, flushes the folders that lead to it. The store object
 * holds only the folder and the sync flag, so several stores may work on one folder.
 */
#include "tree/fs_block_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "platform/unique_fd.h"

namespace tarnel::tree {
namespace {

namespace fs = std::filesystem;

// Any failure here counts as "does not hold", which at worst makes put write the block again. The
// size check spares reading a file that cannot match.
bool file_holds(const fs::path& path, ByteView bytes) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != bytes.size()) return false;
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY));
  if (!file.valid()) return false;
  Bytes held;
  // Asks for one byte more than expected, so a file that grew after the stat is seen to differ.
  if (platform::read_up_to(file.get(), bytes.size() + 1, held)) return false;
  return same_bytes(held, bytes);
}

// An earlier writer without sync may have left the block's data only in the
// page cache.
std::error_code sync_existing(const fs::path& path) {
  // A read-only descriptor is enough: syncing works on the file's data, whichever descriptor wrote
  // it.
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY));
  if (!file.valid()) return platform::last_error();
  return platform::sync_fd(file.get());
}

}  // namespace

void flush_folder(const fs::path& folder) { (void)platform::sync_folder(folder); }

std::error_code replace_file(const fs::path& path, ByteView bytes, bool sync) {
  auto written = platform::write_replacing(path, bytes, platform::hidden_temp_name, {.sync = sync});
  return written ? std::error_code() : written.error();
}

TreeResult<FsBlockStore> FsBlockStore::open(const fs::path& folder, bool sync) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(TreeError::from_io(ec));
  // Catches a path that exists as something other than a folder; ec is empty in that case, so an
  // error code is supplied.
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(TreeError::from_io(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  }
  return FsBlockStore(folder, sync);
}

fs::path FsBlockStore::path_of(const cas::Hash32& id) const {
  std::string hex = id.to_hex();
  return folder_ / hex.substr(0, 2) / hex.substr(2);
}

TreeResult<std::optional<SharedBytes>> FsBlockStore::get(const cas::Hash32& id) {
  const fs::path path = path_of(id);
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY));
  if (!file.valid()) {
    // Only an absent file means an absent block; a refused permission, for instance, is reported
    // as an error.
    if (errno == ENOENT) return std::optional<SharedBytes>();
    return std::unexpected(TreeError::from_io(platform::last_error()));
  }
  auto bytes = std::make_shared<Bytes>();
  // The extra byte tells a block of exactly 1048576 bytes, which is accepted, from a larger one,
  // without reading the rest of an oversized file.
  if (auto ec = platform::read_up_to(file.get(), kMaxStoredBlockLen + 1, *bytes)) {
    return std::unexpected(TreeError::from_io(ec));
  }
  if (bytes->size() > kMaxStoredBlockLen) {
    return std::unexpected(TreeError::corrupt("a stored block is larger than any block can be"));
  }
  return std::optional<SharedBytes>(std::move(bytes));
}

TreeResult<bool> FsBlockStore::has(const cas::Hash32& id) {
  struct stat info;
  return ::stat(path_of(id).c_str(), &info) == 0;
}

TreeResult<void> FsBlockStore::put(const cas::Hash32& id, ByteView bytes) {
  const fs::path path = path_of(id);
  const fs::path fan_out = path.parent_path();
  if (file_holds(path, bytes)) {
    // Kept as it is; with sync on it must be on disk before this says so,
    // whoever wrote it.
    if (!sync_) return {};
    if (auto ec = sync_existing(path)) return std::unexpected(TreeError::from_io(ec));
    flush_folder(fan_out);
    flush_folder(folder_);
    return {};
  }

  std::error_code ec;
  // A failed check reads as "not a folder", and create_directories then sets ec anew.
  if (!fs::is_directory(fan_out, ec)) {
    fs::create_directories(fan_out, ec);
    if (ec) return std::unexpected(TreeError::from_io(ec));
    // The new subfolder's own entry lies in folder_, so flushing fan_out alone would not keep it.
    if (sync_) flush_folder(folder_);
  }

  if (auto written = replace_file(path, bytes, sync_)) return std::unexpected(TreeError::from_io(written));
  // Comes after the rename, since it is the renamed entry that has to last.
  if (sync_) flush_folder(fan_out);
  return {};
}

}  // namespace tarnel::tree
