#pragma once
// A laid or cached file is complete and never written again, by the system
// or by mistake: every write bit is cleared.

#include <sys/stat.h>

#include <system_error>

#include "platform/os_error.h"

namespace tarnel::workspace::store {

inline std::error_code clear_write_bits(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return platform::last_error();
  if (::fchmod(fd, info.st_mode & 07777 & ~mode_t{0222}) != 0) return platform::last_error();
  return {};
}

}  // namespace tarnel::workspace::store
