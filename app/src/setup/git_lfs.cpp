/*
 * Installs git-lfs from its GitHub release into the application's tools folder. The table gives
 * the archive, the digest and the inner path for a system and processor, and `install_git_lfs`
 * takes that row through fixed steps: download, compare the digest, unpack, put in place, and ask
 * whether git-lfs is now installed. Each step returns its own problem and ends the run, and the
 * download folder is removed on the way out.
 */
#include "app/setup/git_lfs.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>

#include "app/messages/messages.h"
#include "app/setup/curl.h"
#include "app/setup/settings.h"
#include "app/setup/standing.h"
#include "sha256/sha256.h"
#include "text/text.h"
#include "tools/tools.h"

namespace tarnel::app::setup {

namespace fs = std::filesystem;
using messages::word;

namespace {

// The version stands here, in each row's file name and in each inner path. They have to change
// together, and the digests with them.
constexpr std::string_view release_path = "/git-lfs/git-lfs/releases/download/v3.8.1/";

// `system` and `processor` are compared with the constants below, `file` completes the release
// address, and `inner` is the program's path within the unpacked archive.
struct BuiltInRow {
  std::string_view system, processor, file, digest, inner;
};

// The digests must be copied from the release's published checksums; a
// row without one is refused rather than trusted.
constexpr BuiltInRow rows[] = {
    {"macos", "x86_64", "git-lfs-darwin-amd64-v3.8.1.zip", "", "git-lfs-3.8.1/git-lfs"},
    {"macos", "aarch64", "git-lfs-darwin-arm64-v3.8.1.zip", "", "git-lfs-3.8.1/git-lfs"},
    {"linux", "x86_64", "git-lfs-linux-amd64-v3.8.1.tar.gz", "", "git-lfs-3.8.1/git-lfs"},
    {"linux", "aarch64", "git-lfs-linux-arm64-v3.8.1.tar.gz", "", "git-lfs-3.8.1/git-lfs"},
    {"windows", "x86_64", "git-lfs-windows-amd64-v3.8.1.zip", "", "git-lfs-3.8.1/git-lfs.exe"},
    {"windows", "aarch64", "git-lfs-windows-arm64-v3.8.1.zip", "", "git-lfs-3.8.1/git-lfs.exe"},
};

#if defined(__APPLE__)
constexpr std::string_view this_system = "macos";
#elif defined(_WIN32)
constexpr std::string_view this_system = "windows";
#else
constexpr std::string_view this_system = "linux";
#endif

#if defined(__aarch64__)
constexpr std::string_view this_processor = "aarch64";
#else
constexpr std::string_view this_processor = "x86_64";
#endif

#if defined(_WIN32)
constexpr std::string_view executable_suffix = ".exe";
#else
constexpr std::string_view executable_suffix = "";
#endif

Problem problem(std::string key, std::string details = {}, std::vector<std::string> hints = {}) {
  return Problem::from(TarnelError(word(key)).details(details).hints(hints));
}

Problem os_problem(std::error_code error) {
  return Problem::from(TarnelError::from(error));
}

std::string said(const std::string& bytes) {
  return std::string(text::trim(text::utf8_lossy(bytes)));
}

// The download folder goes, whatever the outcome.
struct RemovedAtEnd {
  fs::path folder;
  ~RemovedAtEnd() {
    // A destructor must not throw, so a folder that cannot be removed is left behind without a
    // word.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

std::expected<void, Problem> download(const GitLfsRow& row, const fs::path& archive) {
  // --fail turns an HTTP error into a failed exit, so an error page is not kept as the archive.
  // The limit of 1800 seconds is curl's own, far longer than for a request, as a whole program is
  // fetched.
  auto ran = process::capture_watched(
      curl({"--fail", "--silent", "--show-error", "--location", "--max-time", "1800", "--output",
            archive.string(), row.address}),
      std::nullopt, {}, {});
  if (!ran) return std::unexpected(problem("setup_error.download_start", ran.error().message()));
  if (ran->timed_out || ran->exit_code != 0) {
    return std::unexpected(problem("setup_error.download_finish",
                                   row.address + "\n" + said(ran->stderr_bytes),
                                   {word("setup_error.check_connection")}));
  }
  return {};
}

std::expected<void, Problem> unpack(const fs::path& archive, const fs::path& folder,
                                    const fs::path& program) {
  process::Command tar;
  tar.program = "tar";
  // No compression is named, so tar has to recognise the archive's format by itself.
  tar.args = {"-xf", archive.string(), "-C", folder.string()};
  auto ran = process::capture_watched(tar, std::nullopt, at_most(std::chrono::seconds(120)), {});
  if (!ran) return std::unexpected(problem("setup_error.unpack", ran.error().message()));
  std::error_code error;
  // A tar that ends well is not enough: the program must also lie where the row's `inner` says.
  if (ran->timed_out || ran->exit_code != 0 || !fs::is_regular_file(program, error)) {
    return std::unexpected(problem("setup_error.unpack", said(ran->stderr_bytes)));
  }
  return {};
}

// Copied whole under another name first, so an earlier program is only
// ever replaced by a complete one.
std::expected<void, Problem> put_in_place(const fs::path& program, const fs::path& tools_folder,
                                          const fs::path& installed) {
  const std::string pid = std::to_string(::getpid());
  // The copy is staged in the target's own folder because a rename replaces a file in one step
  // only within one file system. The process id keeps two set-ups running at once from writing to
  // the same copy.
  const fs::path staged = tools_folder / (installed.filename().string() + ".partial-" + pid);
  std::error_code error;
  fs::create_directories(tools_folder, error);
  if (error) return std::unexpected(os_problem(error));
  auto failed = [&](std::error_code cause) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    return std::unexpected(os_problem(cause));
  };
  if (fs::copy_file(program, staged, fs::copy_options::overwrite_existing, error); error)
    return failed(error);
  // Made executable before the rename, so that the program does not appear under its final name
  // while it still cannot be run.
  if (fs::permissions(staged, static_cast<fs::perms>(0755), error); error) return failed(error);
  if (fs::rename(staged, installed, error); error) return failed(error);
  return {};
}

}  // namespace

// Each byte gives two digits, the high half first: 175 splits into 10 and 15 and becomes "af". The
// 32 bytes make 64 characters, all in lower case, which `check` relies on.
std::string sha256_hex(std::span<const std::uint8_t, 32> digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (auto byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

// The digest is handed on as the table has it, even when empty; refusing such a row is left to
// `git_lfs_here`.
std::optional<GitLfsRow> git_lfs_for(std::string_view system, std::string_view processor) {
  for (const auto& row : rows) {
    if (row.system == system && row.processor == processor) {
      return GitLfsRow{github().web + std::string(release_path) + std::string(row.file),
                       std::string(row.digest), std::string(row.inner)};
    }
  }
  return std::nullopt;
}

std::optional<GitLfsRow> git_lfs_here() {
  auto row = git_lfs_for(this_system, this_processor);
  if (!row) return std::nullopt;
  if (auto given = env_text("TARNEL_TEST_GIT_LFS_SHA256")) row->digest = *given;
  // To the caller this looks the same as a system without a row, so `install_git_lfs` stops before
  // it downloads anything.
  if (row->digest.empty()) return std::nullopt;
  return row;
}

std::expected<void, Problem> check(const fs::path& file, std::string_view expected_digest) {
  // hash_file reads in pieces: the archive is never held whole.
  auto digest = sha256::hash_file(file);
  if (!digest) return std::unexpected(os_problem(digest.error()));
  const std::string computed = sha256_hex(*digest);
  // The expected digest is lowered first, so it may be written in either case. On a mismatch the
  // problem names the computed digest, so that the two can be compared.
  if (computed.size() != expected_digest.size() || text::ascii_lower(expected_digest) != computed) {
    return std::unexpected(problem("setup_error.unexpected", "SHA-256 " + computed));
  }
  return {};
}

std::expected<void, Problem> install_git_lfs() {
  auto row = git_lfs_here();
  if (!row)
    return std::unexpected(problem("setup_error.no_lfs", {}, {word("setup_error.install_from")}));
  auto home = tools::home();
  auto tools_folder = tools::own_folder();
  if (!home || !tools_folder) return std::unexpected(problem("setup_error.no_home"));

  const fs::path downloads =
      *home / "tools" / "downloads" / ("git-lfs-" + std::to_string(::getpid()));
  std::error_code error;
  // Process ids are used again over time, so a folder of this name may be left from an earlier
  // run. The result is not looked at, as the creation below reports a folder that cannot be used.
  fs::remove_all(downloads, error);
  if (fs::create_directories(downloads, error); error) return std::unexpected(os_problem(error));
  // From here on each return removes the downloads; on success the program has already been copied
  // out of them.
  RemovedAtEnd removed{downloads};

  // The part of the address after the last '/', for example git-lfs-linux-arm64-v3.8.1.tar.gz.
  const fs::path archive = downloads / row->address.substr(row->address.rfind('/') + 1);
  const fs::path program = downloads / row->inner;
  const fs::path installed = *tools_folder / ("git-lfs" + std::string(executable_suffix));
  if (auto got = download(*row, archive); !got) return got;
  // Has to stay between the download and the unpacking, so that tar is not given an archive whose
  // digest does not match.
  if (auto checked = check(archive, row->digest); !checked) return checked;
  if (auto unpacked = unpack(archive, downloads, program); !unpacked) return unpacked;
  if (auto placed = put_in_place(program, *tools_folder, installed); !placed) return placed;
  // A program in place is not yet a success: `git_lfs_installed` has the last word, and a no is
  // reported with the path of the installed file.
  if (!git_lfs_installed())
    return std::unexpected(problem("setup_error.not_run", installed.string()));
  return {};
}

}  // namespace tarnel::app::setup
