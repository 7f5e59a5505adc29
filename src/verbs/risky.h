#pragma once
// Refusing risky files: before a save stages anything, new files that
// should not be shared stop it: names that look like they hold passwords or
// keys, files over the git host's limit for one file, and very large files
// that are not going to Git LFS. Only files new to the project are looked
// at: untracked ones and ones staged by hand that HEAD does not hold. A
// file already in the project, a committed file moved to a new name, and a
// file a teammate committed that a merge brings in are never refused.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git/records.h"
#include "ignore/ignored.h"
#include "verbs/large/plan.h"

namespace tarnel::verbs {

// How a caller wants risky files treated.
struct RiskyMode {
  enum class Kind : std::uint8_t { Check, Accepted, Force };
  Kind kind = Kind::Check;
  std::vector<std::string> accepted;  // with Accepted: the paths the user let through

  static RiskyMode check() { return {}; }
  static RiskyMode force() { return {Kind::Force, {}}; }
  static RiskyMode accepting(std::vector<std::string> paths) { return {Kind::Accepted, std::move(paths)}; }
};

// The git host keeps at most this much in one file, large files included.
inline constexpr std::uint64_t kHostFileLimit = 2'147'483'648;
// Ordinary git files above this are refused as very large.
inline constexpr std::uint64_t kVeryLarge = 52'428'800;

// Whether a file name (its last path part) looks like it holds passwords or
// keys: ".env" and ".env.{more}", names ending ".pem", ".p12", ".pfx" or
// ".key", and a few exact names; never a name ending ".example", ".sample"
// or ".template". Letter case does not count.
bool looks_like_secrets(std::string_view name);

// Walks `relative` (empty: the top) of the game folder `folder` depth
// first and appends, in the order met, the relative paths of the regular
// files whose names look like they hold secrets, passing over what the
// rules leave out, every path through a reserved or macOS metadata name,
// links, and the paths in `passed_over`. Fails only when a folder or an
// entry cannot be listed; an entry whose kind cannot be read is passed over.
TarnelResult<void> find_secret_files(const std::filesystem::path& folder, std::string_view relative,
                                     const ignore::Ignored& rules,
                                     std::span<const std::string> passed_over,
                                     std::vector<std::string>& findings);

// One new file a save refuses, with its line: "{path}: {reason}".
struct RefusedFile {
  std::string path;
  std::string line;
};
// The line of a file whose name looks like it holds passwords or keys.
std::string secrets_line(std::string_view path);
// The kind-2 refusal of a save over such files, in the order given, with
// their paths as data.
TarnelError risky_files_error(const context::Context& context, const std::vector<RefusedFile>& refused);

// Nothing, or the kind-2 refusal naming every risky new file with its reason
// and carrying their paths.
TarnelResult<void> refuse_risky_files(context::Context& context, const std::vector<git::StatusEntry>& entries,
                                      const std::vector<large::Adding>& plan, const RiskyMode& mode);

}  // namespace tarnel::verbs
