#pragma once
// Making writes durable: a file's data and a folder's entries reach the disk
// only when flushed, and a rename is durable only once its folder is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace tarnel::platform {

// fsync of an open descriptor, retried on EINTR.
std::error_code sync_fd(int fd);

// fsync of the folder itself, so that names created, removed or renamed in
// it survive a crash.
std::error_code sync_folder(const std::filesystem::path& folder);
// Flushes the whole file system that holds `folder` and waits for it
// (syncfs), for changes spread over many files and folders at once.
std::error_code sync_volume_of(const std::filesystem::path& folder);

// Flushes every file of `files`, then every folder that holds one, several
// at a time, so that the file system can commit many flushes in one journal
// write: a batch of new files waits on the disk a few times rather than
// twice a file. The first failure, once all were tried.
std::error_code sync_together(std::span<const std::filesystem::path> files);

// Starts writing each file's changed bytes to the disk; the first file
// that cannot be opened is the failure, once all were tried.
std::error_code start_writeback_of(std::span<const std::filesystem::path> files);

// Starts writing the file's changed bytes to the disk without waiting for
// them, so that a later flush, or a clone (which flushes its source first),
// finds them written. Only a hint: nothing is told when it cannot.
void start_writeback(int fd);

// How many of the file's bytes held in memory are not on disk yet (changed,
// or being written); nothing when the system cannot tell.
std::optional<std::uint64_t> bytes_not_yet_written(int fd);

}  // namespace tarnel::platform
