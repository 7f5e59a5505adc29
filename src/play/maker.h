#pragma once
// Making a build's files from their pieces: each piece is taken from the
// cheapest place that holds it (the file an earlier attempt left, the older
// slot's file at the same offset, any file of either slot that holds the
// chunk, the per-user chunk store) and only the rest is asked of the
// server, each chunk once however many places need it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "error/error.h"
#include "play/line.h"
#include "play/listed.h"
#include "play/listing.h"
#include "play/nodes.h"

namespace tarnel::play {

inline constexpr std::uint64_t kLeastReused = 262144;

using MadeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class Maker {
 public:
  struct Setup {
    Line* line = nullptr;
    Nodes* nodes = nullptr;
    std::filesystem::path new_slot;
    std::optional<std::filesystem::path> old_slot;
    const std::vector<Laid>* old_list = nullptr;
    const std::set<std::string>* stay = nullptr;
    bool keeps_modes = true;
    std::uint64_t total = 0;
    MadeProgress progress;
  };
  explicit Maker(Setup setup) : setup_(std::move(setup)) {}

  TarnelResult<void> make(const std::vector<const Listed*>& files);

 private:
  struct Slice {
    cas::Hash32 id;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::size_t file = 0;
    bool in_place = false;
    std::unique_ptr<std::atomic<bool>> done = std::make_unique<std::atomic<bool>>(false);
  };
  struct Chunk {
    cas::Hash32 id;
    std::uint32_t length = 0;
    auto operator<=>(const Chunk&) const = default;
  };

  TarnelResult<std::vector<Slice>> begin(const Listed& file, std::size_t index);
  std::vector<Chunk> wanted() const;
  TarnelResult<void> settle(const cas::Hash32& id, std::span<const std::uint8_t> bytes);
  void report();

  Setup setup_;
  std::atomic<std::uint64_t> done_{0};
  std::vector<const Listed*> files_;
  std::vector<Slice> slices_;
  std::vector<std::size_t> order_;  // undone slices by id
};

}  // namespace tarnel::play
