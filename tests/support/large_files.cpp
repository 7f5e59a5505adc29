/*
 * Builds what large file tests feed in and look at: patterned content, its pointer text, a context
 * wired to record output and progress, and a scan for leftover names. The functions share no
 * state.
 */
#include "support/large_files.h"

#include <gtest/gtest.h>

#include "sha256/sha256.h"

namespace tarnel::testing {

std::string binary_bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  // Values run from 0 to 250 and repeat every 251 bytes, so the pattern does not line up with
  // power of two sizes. With seed 'a' (97), byte 2 is 62 + 97 = 159 and byte 5 is 252 % 251 = 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<unsigned char>(seed)) % 251);
  if (size > 1) bytes[1] = '\0';
  return bytes;
}

std::string lfs_pointer_of(std::string_view content) {
  auto digest = sha256::hash(content);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string oid;
  for (std::uint8_t byte : digest) {
    oid += kHex[byte >> 4];
    oid += kHex[byte & 15];
  }
  return "version https://git-lfs.github.com/spec/v1\noid sha256:" + oid + "\nsize " +
         std::to_string(content.size()) + "\n";
}

context::Context open_with_progress(GameTeam& team, const std::filesystem::path& repo,
                                    std::vector<std::optional<context::Progress>>& reports) {
  context::ContextSetup setup;
  setup.folder = repo;
  // Both callbacks hold references, so `team` and `reports` must outlive the context's use of
  // them.
  setup.out = [&team](std::string_view line) { team.said().emplace_back(line); };
  setup.progress = [&reports](const std::optional<context::Progress>& report) { reports.push_back(report); };
  auto opened = context::Context::open(std::move(setup));
  if (!opened) ADD_FAILURE() << "could not open " << repo << ": " << opened.error().message();
  return std::move(opened.value());
}

std::vector<std::string> temporary_files_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

}  // namespace tarnel::testing
