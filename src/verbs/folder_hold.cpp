/*
 * Keeps one run at a time in a git-kept folder through an exclusive lock on a busy file in git's
 * folder. The context's flag tells nested operations that the lock is already theirs, so they get
 * an empty hold instead of waiting on themselves. The hold that set the flag clears it when
 * destroyed, so the context must outlive it.
 */
#include "verbs/folder_hold.h"

#include <thread>

#include "verbs/shortage.h"

namespace tarnel::verbs {
namespace {

constexpr std::chrono::milliseconds kLookAgain{100};

std::filesystem::path busy_file(const context::Context& context) {
  return context.git_folder / "tarnel-busy";
}

TarnelError busy_elsewhere() {
  return TarnelError("Another Tarnel run is working in this folder, so this one did not start.")
      .hint("Nothing was changed. Try again when the other run has finished.");
}

}  // namespace

TarnelResult<FolderHold> FolderHold::take(context::Context& context,
                                          std::chrono::milliseconds wait) {
  if (context.ossel || context.holds_folder || context.git_folder.empty())
    return FolderHold(nullptr, std::nullopt);
  const auto until = std::chrono::steady_clock::now() + wait;
  bool said = false;
  while (true) {
    auto lock = platform::FileLock::try_take(busy_file(context), platform::LockMode::Exclusive);
    if (lock) {
      context.holds_folder = true;
      return FolderHold(&context, std::move(*lock));
    }
    // Only this error means another run has the lock; any other ends the wait at once.
    if (lock.error() != std::errc::resource_unavailable_try_again) {
      if (auto shortage = shortage_of(lock.error())) {
        const std::filesystem::path folders[] = {context.git_folder};
        return std::unexpected(shortage_error(*shortage, folders, lock.error().message()));
      }
      return std::unexpected(TarnelError::from(lock.error()));
    }
    // Checked after the attempt, so a wait of zero still tries once.
    if (std::chrono::steady_clock::now() >= until) return std::unexpected(busy_elsewhere());
    if (!said) {
      context.out(
          "• Another Tarnel run is working in this folder; this one waits for it to finish.");
      said = true;
    }
    std::this_thread::sleep_for(kLookAgain);
  }
}

// The moved-from hold gets a null context, so its destructor leaves the flag set for the new hold.
FolderHold::FolderHold(FolderHold&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), lock_(std::move(other.lock_)) {
  other.lock_.reset();
}

FolderHold::~FolderHold() {
  if (context_) context_->holds_folder = false;
}

}  // namespace tarnel::verbs
