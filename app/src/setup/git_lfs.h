#pragma once
// Installing Git LFS into the per-user tools folder, which every git run
// has on its search path: the release archive for this computer, checked
// against its published SHA-256 digest before anything of it is used.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/work/work.h"

namespace tarnel::app::setup {

using work::Problem;

struct GitLfsRow {
  std::string address;
  std::string digest;  // 64 lower-case hexadecimal digits; empty until entered
  std::string inner;   // the program's path inside the unpacked archive
};

// The row for a system ("macos", "linux", "windows") and processor
// ("x86_64", "aarch64"); nothing for any other.
std::optional<GitLfsRow> git_lfs_for(std::string_view system, std::string_view processor);

// The row for the computer this program was built for, with the digest a
// test gives in TARNEL_TEST_GIT_LFS_SHA256 in place of the built-in one.
std::optional<GitLfsRow> git_lfs_here();

std::expected<void, Problem> install_git_lfs();

std::expected<void, Problem> check(const std::filesystem::path& file,
                                   std::string_view expected_digest);

std::string sha256_hex(std::span<const std::uint8_t, 32> digest);

}  // namespace tarnel::app::setup
