#pragma once
// Making writes durable: a file's data and a folder's entries reach the disk
// only when flushed, and a rename is durable only once its folder is.

#include <filesystem>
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

}  // namespace tarnel::platform
