#pragma once
// A released build's listing read from its release tree, the pieces of one
// listed file, which files an update takes from the older slot, keeps or
// makes, and which files are programs.

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.h"
#include "play/listed.h"
#include "tree/block_store.h"

namespace tarnel::play {

inline constexpr std::size_t kMostBuildFiles = 0x100000;
inline constexpr std::uint64_t kMostBuildBytes = 0x40000000000;
inline constexpr std::uint32_t kMostPiece = 16 << 20;

struct Piece {
  cas::Hash32 id;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  friend bool operator==(const Piece&, const Piece&) = default;
};

struct Plan {
  std::vector<std::pair<std::size_t, std::size_t>> copies;  // (new, old)
  std::vector<std::pair<std::size_t, std::size_t>> kept;    // (new, old)
  std::vector<std::size_t> make;
  std::vector<std::size_t> links;
};

TarnelResult<std::vector<Listed>> check_build_paths(tree::BlockStore& nodes, const cas::Hash32& root,
                                                    std::string_view prefix);
TarnelResult<std::vector<Piece>> parts_of(tree::BlockStore& nodes, const cas::FileSpec& spec);
Plan plan(const std::vector<Listed>& listing, const std::vector<Listed>& old, const std::vector<State>& states,
          std::string_view launch);
bool is_program(const Listed& file, std::string_view launch);

}  // namespace tarnel::play
