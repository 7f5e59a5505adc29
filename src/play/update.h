#pragma once
// Bringing a game's install folder to one release: the release tree read,
// what this computer already holds worked out, only the rest fetched, the
// build assembled in a fresh slot beside the one in use, the player's files
// carried over, the slot's file list and then "current" written, and the
// other slots cleared.

#include <cstdint>
#include <functional>
#include <string>

#include "error/error.h"
#include "play/home.h"
#include "play/line.h"
#include "play/maker.h"

namespace tarnel::play {

inline constexpr std::uint64_t kGroupBytes = 8589934592;

enum class BroughtKind { UpToDate, Installed, Updated, PutBack };

struct Brought {
  BroughtKind kind = BroughtKind::UpToDate;
  std::uint64_t count = 0;  // PutBack: damaged files made again
  std::uint64_t received = 0;
  Current record;
  KeptReport kept;
};

struct ReleaseIds {
  cas::Hash32 commit;
  cas::Hash32 tree;
};

TarnelResult<Brought> bring(const Home& home, const CurrentRead& current, const ReleaseIds& release,
                            const release::Target& target, Line& line, const MadeProgress& progress);

}  // namespace tarnel::play
