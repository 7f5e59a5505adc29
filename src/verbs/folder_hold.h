#pragma once
// Operations that change a git-kept folder run one at a time, as those on a
// hosted folder do: each holds a lock file in git's folder for its whole
// length, and a second run waits for the first a while, then refuses
// before it has done anything. Without it, two runs at once meet on git's
// own index lock half-way through, and the refused one's words are lost.

#include <chrono>
#include <optional>

#include "context/context.h"
#include "platform/file_lock.h"

namespace tarnel::verbs {

// How long a run waits for another run on the folder before it refuses.
inline constexpr std::chrono::seconds kWaitForOtherRun{60};

// The hold of one operation. Operations that the holding one runs with the
// same context (a catch-up that saves) share its hold. Move-only.
class FolderHold {
 public:
  // A hosted folder, which has its own busy lock, is not held here. When
  // another run holds the folder, says so once and waits up to `wait`.
  static TarnelResult<FolderHold> take(context::Context& context,
                                       std::chrono::milliseconds wait = kWaitForOtherRun);

  FolderHold(FolderHold&& other) noexcept;
  FolderHold& operator=(FolderHold&&) = delete;
  ~FolderHold();

 private:
  FolderHold(context::Context* context, std::optional<platform::FileLock> lock)
      : context_(context), lock_(std::move(lock)) {}

  context::Context* context_;  // the context whose flag this hold set; null when it set none
  std::optional<platform::FileLock> lock_;
};

}  // namespace tarnel::verbs
