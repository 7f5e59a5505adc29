#include "ddc/set_aside.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/file_io.h"
#include "platform/unnamed_file.h"

namespace tarnel::ddc {
namespace {

IoFailure failure(std::error_code code) {
  return IoFailure{code, {}};
}

// Where the system cannot make an unnamed file, a named one is made and
// unlinked at once; its name is one the store takes for a writer's left-over
// temporary, so that even a kill between the two leaves nothing for good.
IoResult<platform::UniqueFd> open_named_then_unlinked(const std::filesystem::path& folder) {
  static std::atomic<std::uint64_t> made{0};
  const std::filesystem::path path = folder / ("." + std::to_string(::getpid()) + "-" +
                                               std::to_string(made.fetch_add(1)) + "-put.tmp");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure(std::error_code(errno, std::generic_category())));
  platform::UniqueFd file(fd);
  ::unlink(path.c_str());
  return file;
}

}  // namespace

IoResult<SetAside> SetAside::in(const std::filesystem::path& folder) {
  auto unnamed = platform::open_unnamed_file(folder, 0600);
  if (unnamed) return SetAside(std::move(*unnamed));
  if (unnamed.error() != std::errc::operation_not_supported)
    return std::unexpected(failure(unnamed.error()));
  auto named = open_named_then_unlinked(folder);
  if (!named) return std::unexpected(named.error());
  return SetAside(std::move(*named));
}

IoResult<void> SetAside::add(const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
  if (auto wrote = platform::write_all(file_.get(), bytes)) return std::unexpected(failure(wrote));
  placed_.push_back({id, end_, static_cast<std::uint32_t>(bytes.size())});
  end_ += bytes.size();
  return {};
}

IoResult<SetAside::Chunks> SetAside::take(std::uint64_t most) {
  Chunks chunks;
  std::uint64_t bytes = 0;
  while (taken_ < placed_.size() && (chunks.empty() || bytes + placed_[taken_].length <= most)) {
    const Placed& placed = placed_[taken_];
    auto read = std::make_shared<std::vector<std::uint8_t>>(placed.length);
    if (auto failed = platform::read_exact_at(file_.get(), placed.offset, *read)) {
      return std::unexpected(failure(failed));
    }
    chunks.emplace_back(placed.id, std::move(read));
    bytes += placed.length;
    ++taken_;
  }
  return chunks;
}

}  // namespace tarnel::ddc
