#pragma once
// A watched run that has begun and ends with finish(): the child works while
// the caller does something else, such as beginning other runs, so that
// several children that do not depend on each other run side by side. Dropped
// unfinished, it ends the child and its group (as a dropped Child does), for
// an answer that turned out not to be needed. Move-only; used from one thread.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "process/process.h"

namespace tarnel::process {

class WatchedRun;

class Begun {
 public:
  // As capture_watched, up to the child's start.
  static std::expected<Begun, std::error_code> begin(const Command& command,
                                                     std::optional<std::string_view> input,
                                                     const Limits& limits = {}, const Watch& watch = {});

  Begun(Begun&&) noexcept;
  Begun& operator=(Begun&&) noexcept;
  ~Begun();

  // Waits for the child's end and its output, as capture_watched does.
  std::expected<Captured, std::error_code> finish();

 private:
  explicit Begun(std::unique_ptr<WatchedRun> run);
  std::unique_ptr<WatchedRun> run_;
};

}  // namespace tarnel::process
