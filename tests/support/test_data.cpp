/*
 * Finds the shared data folder and reads files out of it for the tests. A folder or file that
 * cannot be had comes back as nothing or as empty contents, so the test itself decides what that
 * means. TARNEL_REQUIRE_SHARED_DATA makes that choice from shared_data_dir and running_in_ci.
 */
#include "support/test_data.h"
#include "support/built_paths.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace tarnel::testing {

std::optional<std::filesystem::path> shared_data_dir() {
  // An empty variable counts as unset. One that names no directory gives nothing, with no fallback
  // to the folder beside the project.
  if (const char* env = std::getenv("TARNEL_TEST_DATA"); env && *env) {
    std::filesystem::path p(env);
    if (std::filesystem::is_directory(p)) return p;
    return std::nullopt;
  }
  std::filesystem::path p = source_dir() / ".." / "shared" / "data";
  if (std::filesystem::is_directory(p)) return std::filesystem::canonical(p);
  return std::nullopt;
}

// Whole reads rather than a stream's character at a time: the store's and
// the cache's tests read gigabytes through these, and unoptimised stream
// iterators took longer than the code under test.
platform::Bytes read_file_bytes(const std::filesystem::path& path) {
  platform::Bytes out;
  const platform::UniqueFd fd(platform::open_retrying(path, O_RDONLY));
  // A read that fails midway drops what it had: callers get a whole file or nothing, and cannot
  // tell a failure from an empty file.
  if (!fd.valid() || platform::read_up_to(fd.get(), SIZE_MAX, out)) out.clear();
  return out;
}

std::vector<std::filesystem::path> files_with_extensions(const std::filesystem::path& dir,
                                                         std::initializer_list<std::string_view> extensions) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) {
      out.push_back(e.path());
    }
  }
  // Directory iteration promises no order, so sorting keeps the list repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file_text(const std::filesystem::path& path) { return platform::read_file(path).value_or(""); }

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace tarnel::testing
