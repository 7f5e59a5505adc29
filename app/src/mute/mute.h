#pragma once
// Whether the application's system notifications are muted, kept as the
// file "notifications" ("muted\n") while they are.

#include <filesystem>
#include <optional>

namespace tarnel::app::mute {

struct Mute {
  std::optional<std::filesystem::path> path;
  bool muted = false;

  static Mute kept_in(const std::optional<std::filesystem::path>& path);
  // Changes the value and the file; failures to write leave the value.
  void set(bool muted);
};

}  // namespace tarnel::app::mute
