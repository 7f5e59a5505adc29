/*
 * Keeps a yes-or-no setting as the presence of a small file; with no path it lives in memory
 * alone.
 */
#include "app/mute/mute.h"

#include "app/config/config.h"
#include "platform/file_io.h"
#include "text/text.h"

namespace tarnel::app::mute {

Mute Mute::kept_in(const std::optional<std::filesystem::path>& path) {
  Mute mute{path, false};
  if (!path) return mute;
  auto text = platform::read_file(*path);
  // A missing, unreadable or differently worded file counts as not muted.
  mute.muted = text && text::is_utf8(*text) && text::trim(*text) == "muted";
  return mute;
}

void Mute::set(bool now_muted) {
  muted = now_muted;
  if (!path) return;
  if (muted) {
    config::write_small_file(*path, "muted\n");
  } else {
    // With an error code `remove` reports failure without throwing.
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

}  // namespace tarnel::app::mute
