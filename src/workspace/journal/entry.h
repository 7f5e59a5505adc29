#pragma once
// What the journal keeps of one file: its stored form and a stamp of the
// file on disk.

#include <cstdint>

#include "cas/types.h"
#include "platform/file_status.h"

namespace tarnel::workspace::journal {

// What the journal remembers of a file on disk.
struct Stamp {
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;  // saturating at the signed 64-bit limits
  std::uint64_t size = 0;

  static Stamp of(const platform::FileStatus& status) {
    return {status.inode, status.modified_ns, status.size};
  }
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Mark bits. A racy entry was stamped so soon after the file's last change
// that a later change could leave the stamp as it was: it always counts as
// changed. The other bit is kept through reading, writing and re-recording
// and means nothing here.
inline constexpr std::uint8_t kMarkKept = 1;
inline constexpr std::uint8_t kMarkRacy = 2;

struct Entry {
  Stamp stamp;
  cas::FileSpec spec;
  std::uint8_t mark = 0;

  bool racy() const { return (mark & kMarkRacy) != 0; }
  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace tarnel::workspace::journal
