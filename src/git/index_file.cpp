/*
 * Maps a regular, non-empty index file read-only for as long as its object lives, and tells from
 * the environment whether pathspecs keep their usual meaning.
 */
#include "git/index_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace tarnel::git {

MappedIndex::MappedIndex(const std::filesystem::path& index) {
  platform::UniqueFd file(platform::open_retrying(index, O_RDONLY));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size <= 0)
    return;
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE,
                        file.get(), 0);
  // The mapping outlives the descriptor, which closes on return; a failed map leaves bytes_ null,
  // so the destructor unmaps nothing.
  if (mapped == MAP_FAILED) return;
  bytes_ = mapped;
  size_ = static_cast<std::size_t>(info.st_size);
  modified_seconds_ = info.st_mtim.tv_sec;
}

MappedIndex::~MappedIndex() {
  if (bytes_) ::munmap(bytes_, size_);
}

// The view points into the mapping, so it must not outlive this object.
std::optional<std::string_view> MappedIndex::bytes() const {
  if (!bytes_) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes_), size_);
}

// Being set is enough: a variable holding "0" or nothing counts too.
bool pathspecs_as_written() {
  constexpr std::array<const char*, 4> kPathspecSettings = {
      "GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"};
  return std::ranges::none_of(kPathspecSettings,
                              [](const char* name) { return std::getenv(name) != nullptr; });
}

}  // namespace tarnel::git
