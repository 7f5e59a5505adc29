/*
 * Finds, checks and writes the file that names the Tarnel version for a folder. Reading climbs
 * from the folder to the nearest such file; writing puts it in the game folder the caller's finder
 * gives, or else at the top of the git project. Version text from the file or from the caller
 * passes through `normalize_version`, so both accept the same forms. Having no file is a normal
 * answer, while a file that cannot be read or understood is an error.
 */
#include "pin/pin.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <sys/stat.h>

#include "git/paths.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "process/process.h"
#include "text/text.h"
#include "tools/tools.h"

namespace tarnel::pin {
namespace {

TarnelError io_error(std::error_code error) {
  return TarnelError::from(error);
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the Unicode white-space character that starts `text`, or 0.
std::size_t white_space_at_start(std::string_view text) {
  // UTF-8 forms of two or three bytes; the one-byte white space is tested separately below.
  static constexpr std::array<std::string_view, 19> kWide = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
      "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
      "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
      "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  if (text.empty()) return 0;
  if (std::string_view(" \t\n\v\f\r").find(text[0]) != std::string_view::npos) return 1;
  for (std::string_view wide : kWide) {
    if (text.starts_with(wide)) return wide.size();
  }
  return 0;
}

std::size_t white_space_at_end(std::string_view text) {
  // The table's longest entry has three bytes, so longer endings need no try. For text ending in
  // "\xc2\xa0", one byte matches nothing and two match the whole character, giving 2.
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    if (white_space_at_start(text.substr(text.size() - len)) == len) return len;
  }
  return 0;
}

// The result is a view into `text`, so it must not outlive the caller's buffer.
std::string_view trim(std::string_view text) {
  while (std::size_t n = white_space_at_start(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_at_end(text)) text.remove_suffix(n);
  return text;
}

bool every_char(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}

bool is_core(std::string_view core) {
  for (int part = 0; part < 3; ++part) {
    std::size_t dot = core.find('.');
    if ((dot == std::string_view::npos) != (part == 2)) return false;
    std::string_view number = core.substr(0, dot);
    if (number.empty() || !every_char(number, is_ascii_digit)) return false;
    core.remove_prefix(part == 2 ? core.size() : dot + 1);
  }
  return true;
}

// Takes "rc.1" but not "rc+1" or an empty part. The dots are not checked for what stands between
// them.
bool is_pre_release(std::string_view part) {
  return !part.empty() && every_char(part, [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.';
  });
}

// Follows links, so a link to nowhere counts as absent, as does a path that cannot be examined.
bool has_entry(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::filesystem::path> nearest_pin_file(const std::filesystem::path& folder) {
  std::filesystem::path at = folder;
  for (;;) {
    std::filesystem::path candidate = at / kFileName;
    if (has_entry(candidate)) return candidate;
    // A relative folder ends here: "a/b" climbs to "a" and then to the empty path, where the bare
    // file name is looked up in the current directory. An absolute one ends below, at the root,
    // which is its own parent.
    if (at.empty()) return std::nullopt;
    std::filesystem::path parent = at.parent_path();
    if (parent == at) return std::nullopt;
    at = std::move(parent);
  }
}

TarnelResult<std::filesystem::path> git_top_level(const std::filesystem::path& folder) {
  process::Command command;
  command.program = tools::git();
  command.args = {"rev-parse", "--show-toplevel"};
  command.folder = folder;
  auto ran = process::capture_watched(command, std::nullopt, {}, {});
  if (!ran) return std::unexpected(io_error(ran.error()));
  // Git ran but gave no top level; failing to start it at all is reported above as a system error.
  if (ran->exit_code != 0) {
    return std::unexpected(
        TarnelError("This folder is not a git project, so there is nowhere to record a version.")
            .hint("Run Tarnel from inside your game's project folder."));
  }
  std::string top = text::utf8_lossy(ran->stdout_bytes);
  // Git ends its output with a line break, which would otherwise become part of the path.
  return git::resolve(folder, std::string(trim(top)));
}

TarnelResult<std::filesystem::path> made_absolute(const std::filesystem::path& folder) {
  if (folder.empty())
    return std::unexpected(io_error(std::make_error_code(std::errc::invalid_argument)));
  std::error_code error;
  std::filesystem::path made = std::filesystem::absolute(folder, error);
  if (error) return std::unexpected(io_error(error));
  return made;
}

}  // namespace

// Gives the form with a leading "v", so " 0.4.0 " becomes "v0.4.0". A capital "V" is refused.
std::optional<std::string> normalize_version(std::string_view text) {
  std::string version(trim(text));
  if (!version.empty() && is_ascii_digit(version[0])) version.insert(version.begin(), 'v');
  if (!version.starts_with('v')) return std::nullopt;
  std::string_view rest = std::string_view(version).substr(1);
  // The first dash ends the three numbers and later ones belong to the pre-release: "v1.0.0-rc-2"
  // splits into "1.0.0" and "rc-2". A dash with nothing after it is refused.
  std::size_t dash = rest.find('-');
  if (!is_core(rest.substr(0, dash))) return std::nullopt;
  if (dash != std::string_view::npos && !is_pre_release(rest.substr(dash + 1))) return std::nullopt;
  return version;
}

TarnelResult<std::optional<Pin>> find_pin(const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> file = nearest_pin_file(folder);
  if (!file) return std::optional<Pin>();
  auto bytes = platform::read_file(*file);
  if (!bytes) return std::unexpected(io_error(bytes.error()));
  std::string contents = text::utf8_lossy(*bytes);
  // Later lines are ignored, and a file without a line break is taken whole. A carriage return
  // left at the end is trimmed by `normalize_version`.
  std::string_view first_line = std::string_view(contents).substr(0, contents.find('\n'));
  std::optional<std::string> version = normalize_version(first_line);
  if (!version) {
    return std::unexpected(
        TarnelError(file->string() + " does not name a Tarnel version.")
            .hint("It should hold one line such as v0.4.0. Fix it, or run: tarnel pin"));
  }
  return Pin{*file, std::move(*version)};
}

TarnelResult<Pin> write_pin(const std::filesystem::path& folder,
                            std::optional<std::string_view> version, std::string_view own_version,
                            const HostedGameFinder& find_hosted_game) {
  // `own_version` has to come without its "v", since one is put in front unconditionally. It is
  // the choice only when the caller names no version.
  std::string chosen(1, 'v');
  chosen += own_version;
  if (version) {
    std::optional<std::string> normal = normalize_version(*version);
    // Checked before the folder is looked at, so a bad version neither runs git nor touches a
    // file.
    if (!normal) {
      return std::unexpected(
          TarnelError(std::string(1, '"').append(*version).append("\" is not a Tarnel version."))
              .hint("Use the form v0.4.0."));
    }
    chosen = std::move(*normal);
  }

  auto where = TARNEL_TRY(made_absolute(folder));
  std::optional<std::filesystem::path> game;
  // With no finder, or one that gives no game, git decides, and a folder outside a git project
  // then fails with nothing written.
  if (find_hosted_game) game = find_hosted_game(where);
  if (!game) {
    auto top = TARNEL_TRY(git_top_level(where));
    game = std::move(top);
  }

  std::filesystem::path file = *game / kFileName;
  if (auto written = platform::write_replacing(file, chosen + "\n", platform::temp_name_by_extension); !written) {
    return std::unexpected(io_error(written.error()));
  }
  return Pin{file, std::move(chosen)};
}

}  // namespace tarnel::pin
