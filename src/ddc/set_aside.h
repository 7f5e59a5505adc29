#pragma once
// SetAside: the new chunks of a put that is judged only once all its bytes
// have come (their hash against the one it was put under), kept in an
// unnamed file beside the store's packs until then. Nothing reaches the
// store before the put is taken: a refused put, or one whose client went
// away, leaves nothing behind, and no reader or other put meets its chunks
// meanwhile. The system frees the file with its descriptor, even when the
// process is killed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "ddc/io_failure.h"
#include "platform/unique_fd.h"

namespace tarnel::ddc {

class SetAside {
 public:
  using Chunks =
      std::vector<std::pair<cas::Hash32, std::shared_ptr<const std::vector<std::uint8_t>>>>;

  // An empty one in `folder`, which must exist.
  static IoResult<SetAside> in(const std::filesystem::path& folder);

  IoResult<void> add(const cas::Hash32& id, std::span<const std::uint8_t> bytes);
  // The next chunks in the order they were added, at least one and no more
  // than `most` bytes beyond it; none once all were taken.
  IoResult<Chunks> take(std::uint64_t most);

 private:
  struct Placed {
    cas::Hash32 id;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
  };
  explicit SetAside(platform::UniqueFd file) : file_(std::move(file)) {}

  platform::UniqueFd file_;
  std::vector<Placed> placed_;
  std::size_t taken_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace tarnel::ddc
