/*
 * Keeps one 64-bit number in a regular file, mapped shared and touched through atomic operations.
 * open makes or grows the file and hands the mapping to the object, now and bump work on it
 * without a system call, and the destructor unmaps it.
 */
#include "ddc/change_count.h"

#include <atomic>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/unique_fd.h"

namespace tarnel::ddc {
namespace {

constexpr std::size_t kLength = sizeof(std::uint64_t);

static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "a count shared between processes must not hide behind a lock of one process");

}  // namespace

std::unique_ptr<ChangeCount> ChangeCount::open(const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return nullptr;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  // Growing it is safe to race: a file grown to the same length by two
  // openers keeps what either wrote into it since.
  if (static_cast<std::uint64_t>(status.st_size) < kLength && ::ftruncate(file.get(), kLength) != 0) return nullptr;
  // The file has at least eight bytes by now; touching a page past its end would raise SIGBUS. The
  // mapping outlives the descriptor.
  void* mapped = ::mmap(nullptr, kLength, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (mapped == MAP_FAILED) return nullptr;
  return std::unique_ptr<ChangeCount>(new ChangeCount(static_cast<std::uint64_t*>(mapped)));
}

ChangeCount::~ChangeCount() { ::munmap(value_, kLength); }

std::uint64_t ChangeCount::now() const { return std::atomic_ref(*value_).load(std::memory_order_acquire); }

// A writer that last saw 7 and gets 7 back knows that no other bump came between.
std::uint64_t ChangeCount::bump() { return std::atomic_ref(*value_).fetch_add(1, std::memory_order_acq_rel); }

}  // namespace tarnel::ddc
