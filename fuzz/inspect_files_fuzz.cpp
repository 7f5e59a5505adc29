// The file list of a version is read from git's answers: any bytes taken as
// "ls-tree -z" records and as "grep -z" output make a file list that every
// inspection walks without a crash, and every file's folders are listed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/records.h"
#include "inspect/files.h"
#include "inspect/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto files = inspect::Files::of_paths(inspect::paths_of_tree_records(git::split_nul(bytes)))
                   .with_guids_of(inspect::guids_of_grep_output(bytes, "HEAD"));
  for (const std::string& path : files.files()) {
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !files.has_folder(path.substr(0, slash))) std::abort();
  }
  (void)inspect::names(files);
  for (Engine engine : engine::kEngines) {
    (void)inspect::check_engine_sidecars(engine, "", files);
    if (!files.folders().empty()) (void)inspect::check_engine_sidecars(engine, *files.folders().begin(), files);
  }
  return 0;
}
