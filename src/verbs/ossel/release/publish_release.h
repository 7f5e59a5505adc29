#pragma once
// Publishing a checked build: it becomes a release commit whose first
// parent is the main commit it was built from and whose second is the
// channel's build before it, and the channel moves to it by one
// compare-and-swap. What others did to the channel while the game was
// being built is told apart: taken down, a build of a later ship, put back
// to an earlier build; a swap lost to a release at the same moment is
// tried again with fresh reads, at most kPublishAttempts in all.

#include <cstdint>
#include <optional>
#include <string>

#include "cas/hash32.h"
#include "context/context.h"
#include "error/error.h"
#include "release/record.h"

namespace tarnel::verbs::ossel::release {

inline constexpr int kPublishAttempts = 4;

struct Publish {
  cas::Hash32 main;                      // the main commit the build was made from
  std::optional<cas::Hash32> expected;   // the channel's build when the release began
  cas::Hash32 tree_root;                 // the build's version tree
  tarnel::release::Release record;       // channel, public flag, targets
  std::uint64_t files = 0;
  bool looked = false;                   // a person looked over what is in it
};

// Says "✓ Released {game} to {channel} ({n} files)." and who can play it,
// or "• {channel} has this very build already." when it has.
TarnelResult<void> publish_release(context::Context& context, const Publish& publish);

}  // namespace tarnel::verbs::ossel::release
