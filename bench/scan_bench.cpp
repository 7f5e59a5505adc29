// Telling a game folder's changes: a scan against the journal next to
// `git status` on the same folder committed to a git repository, both warm,
// in the same run, with 10 files changed; first 100,000 files, then
// 1,000,000 when the disk has room for them. The ratio is ours / git's.
// A second line adds reading the journal from its file to our side, as git
// reads its index on every run. Beside each wall time is the processor time
// spent (every thread, user and system; git's children included), which a
// busy machine disturbs far less than the wall time. A third line reads
// and scans in a new program each time, as a command would: its memory is
// all new, and on some machines each new page costs more than the scan
// spends on a file.
//
// TARNEL_BENCH_SCAN_FILES sets the largest folder (default 1000000; set
// 100000 to leave the large one out). The files go under TARNEL_BENCH_DIR,
// else the system's temporary folder. With TARNEL_BENCH_SCAN_KEEP set, each
// folder and its journal file stay where they are, their names printed, so
// that other builds can be timed on them with
// `scan_bench --load-and-scan FOLDER JOURNAL CHANGED`.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "game_folder_bench.h"
#include "platform/file_status.h"
#include "workspace/journal/journal.h"
#include "workspace/journal/scanner.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;

constexpr int kChanged = 10;
constexpr int kRuns = 7;
// The argument that makes this program load a journal, scan and end.
constexpr std::string_view kLoadAndScan = "--load-and-scan";

workspace::journal::Journal record_all(const fs::path& folder, int files) {
  workspace::journal::Journal journal(folder, cas::Hash32());
  // Recorded as if long after the files were written: no entry is racy.
  journal.set_clock([] { return workspace::journal::wall_clock_ns() + 60'000'000'000; });
  for (int i = 0; i < files; ++i) {
    if (!journal.record_from_disk(game_path_of(i), cas::FileSpec()))
      std::fprintf(stderr, "record failed\n");
  }
  return journal;
}

void compare(const fs::path& base, int files) {
  // Named for this process: two runs at once on a shared machine must not
  // make or delete each other's files.
  const std::string own = std::to_string(::getpid()) + "-" + std::to_string(files);
  const fs::path folder = base / ("tarnel-scan-bench-" + own);
  make_game(folder, files);
  const std::string in = "cd " + quoted(folder) + " && ";
  if (!commit_to_git(folder)) {
    std::fprintf(stderr, "git failed\n");
    return;
  }
  workspace::journal::Journal journal = record_all(folder, files);
  for (int i = 0; i < kChanged; ++i) {
    std::ofstream(folder / game_path_of(i * (files / kChanged))) << "changed " << i << "\n";
  }
  // Warm: the folder's metadata in the page cache, git's index refreshed.
  shell(in + "git status --porcelain >/dev/null");
  // Beside the folder, so that git does not see it.
  const fs::path journal_file = base / ("tarnel-scan-bench-journal-" + own);
  const platform::Bytes encoded = journal.encode();
  std::ofstream(journal_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(encoded.data()),
             static_cast<std::streamsize>(encoded.size()));
  std::size_t changed = 0;
  const Timing ours = median_timing(RUSAGE_SELF, kRuns, [&] {
    auto result = journal.scan();
    changed = result ? result->changed.size() : 0;
  });
  const Timing loaded = median_timing(RUSAGE_SELF, kRuns, [&] {
    auto read = workspace::journal::Journal::load_file(folder, journal_file);
    auto result = read ? read->scan() : std::unexpected(read.error());
    if (!result || result->changed.size() != changed)
      std::fprintf(stderr, "load and scan failed\n");
  });
  // A new program each time, as a command is: nothing of this process's
  // memory comes along, so every page the load touches is a new one.
  const std::string again = quoted(fs::read_symlink("/proc/self/exe")) + " " +
                            std::string(kLoadAndScan) + " " + quoted(folder) + " " +
                            quoted(journal_file) + " " + std::to_string(changed);
  const Timing fresh = median_timing(RUSAGE_CHILDREN, kRuns, [&] {
    if (!shell(again)) std::fprintf(stderr, "load and scan in a new process failed\n");
  });
  const Timing git =
      median_timing(RUSAGE_CHILDREN, kRuns, [&] { shell(in + "git status --porcelain >/dev/null"); });
  std::printf("scan of %7d files, %zu changed, %u threads\n", files, changed,
              workspace::journal::default_scan_threads());
  print_timing_line("  the scan                 ", ours, git);
  print_timing_line("  with reading the journal ", loaded, git);
  print_timing_line("  the same, a new process  ", fresh, git);
  const char* keep = std::getenv("TARNEL_BENCH_SCAN_KEEP");
  if (keep && *keep) {
    std::printf("  kept: %s %s %zu\n", quoted(folder).c_str(), quoted(journal_file).c_str(), changed);
    std::fflush(stdout);
    return;
  }
  std::fflush(stdout);  // before the long clean-up
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::remove(journal_file, ignored);
}

// The answer is the exit status: 0 when the scan found the changes expected.
int load_and_scan(const fs::path& folder, const fs::path& journal_file, std::size_t changed) {
  auto read = workspace::journal::Journal::load_file(folder, journal_file);
  auto result = read ? read->scan() : std::unexpected(read.error());
  return result && result->changed.size() == changed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && argv[1] == kLoadAndScan)
    return load_and_scan(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  const char* base_env = std::getenv("TARNEL_BENCH_DIR");
  const fs::path base = base_env && *base_env ? fs::path(base_env) : fs::temp_directory_path();
  const char* most_env = std::getenv("TARNEL_BENCH_SCAN_FILES");
  const int most = most_env && *most_env ? std::atoi(most_env) : 1000000;
  for (int files : {100000, 1000000}) {
    if (files > most) break;
    if (!has_room(base, files)) {
      std::printf("scan of %7d files: skipped, the disk under %s has no room\n", files,
                  base.c_str());
      continue;
    }
    compare(base, files);
  }
  return 0;
}
