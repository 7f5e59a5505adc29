#pragma once
// Making a game kept in git: a new folder (`create`) or one that already
// holds the work (`adopt`). Either way a failure leaves the person's files
// as they were before the call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/work/join.h"
#include "engine/engine.h"

namespace tarnel::app::work {

// The name and e-mail git signs the first version with.
using Identity = std::pair<std::string, std::string>;

// The new game's folder, `folder` / the trimmed name.
Or<std::filesystem::path> create(const std::filesystem::path& folder, std::string_view name,
                                 std::optional<Engine> engine, const std::optional<Identity>& identity);
// `shared`: files the person agreed to share although they look private.
Or<std::filesystem::path> adopt(const std::filesystem::path& folder, std::optional<Engine> engine,
                                const std::optional<Identity>& identity, const std::vector<std::string>& shared);

// Adds the engine's lines that a text file lacks under a header naming the
// engine, keeping every byte it had, whatever their encoding; writes the
// whole text when there is no such file.
TarnelResult<void> add_lines(const std::filesystem::path& file, std::string_view lines, Engine engine);

// ".tarnel-version" naming this build, for games on the hosted backend.
TarnelResult<void> write_version_file(const std::filesystem::path& folder);

// The name checks both kinds of new game share: the target folder and
// whether it was absent (else it held nothing but macOS metadata).
struct Target {
  std::filesystem::path folder;
  std::string name;
  bool absent = false;
};
Or<Target> new_game_target(const std::filesystem::path& folder, std::string_view name);

// What a file held before a call changed it, so that a failure can put it
// back: its bytes, nothing (absent), or unknown when it could not be read,
// in which case it is left alone.
struct KeptFile {
  std::filesystem::path path;
  enum class State { Absent, Held, Unreadable } state = State::Absent;
  std::string bytes;

  static KeptFile of(const std::filesystem::path& path);
  // Failures are not reported: the failure that made the call undo wins.
  void put_back() const;
};

// The problem of a failed adopt: files that look private get the hint to
// list them in the ignore file.
Problem adopt_problem(const TarnelError& error);

}  // namespace tarnel::app::work
