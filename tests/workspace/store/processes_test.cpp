// Several processes on one store, as the application, the command line and
// an agent use it: adding and reading at once, and a writer killed at any
// point.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/file_io.h"
#include "support/scratch_folder.h"
#include "workspace/store/store_helpers.h"
#include "workspace/store/store_names.h"

namespace tarnel::workspace::store {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tarnel::testing::sample_bytes;
using tarnel::testing::SampleKind;
using tarnel::testing::ScratchFolder;

// The content of file `i` of a side: sizes from 1 KB to 300 KB; every fifth
// file is the same on both sides, so the two dedupe against each other.
Bytes content_of(int side, int i) {
  std::size_t size = 1000 + static_cast<std::size_t>((i * 7919) % 20) * 15000;
  std::uint64_t seed = i % 5 == 0 ? 90000 + i : static_cast<std::uint64_t>(side) * 1000 + i;
  return sample_bytes(SampleKind::Random, size, seed);
}

std::string line_of(int i, const cas::FileSpec& spec) {
  return std::to_string(i) + " " + cas::filespec_to_hex(spec) + "\n";
}

// Whole lines read from a descriptor; a line cut short by a kill is left out.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Lines available now (non-blocking descriptor) or up to the end.
  std::vector<std::string> take() {
    for (;;) {
      if (!read_some()) break;
    }
    return whole_lines();
  }
  // At least `count` lines (fewer when the input ends first).
  std::vector<std::string> take_at_least(std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
      auto more = whole_lines();
      lines.insert(lines.end(), more.begin(), more.end());
      if (lines.size() < count && !read_some()) break;
    }
    return lines;
  }

 private:
  bool read_some() {
    char buffer[4096];
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  std::vector<std::string> whole_lines() {
    std::vector<std::string> lines;
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      lines.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return lines;
  }

  int fd_;
  std::string pending_;
};

std::pair<int, cas::FileSpec> parse_line(const std::string& line) {
  std::istringstream in(line);
  int i = 0;
  std::string hex;
  in >> i >> hex;
  return {i, cas::filespec_from_hex(hex).value_or(cas::FileSpec{})};
}

// Everything a reader may do with a file another process added: find its
// chunks, stream it, and take its cached whole copy.
std::string check_file(Store& store, const cas::FileSpec& spec, const Bytes& expected) {
  auto chunks = store.file_chunks(spec);
  if (!chunks) return "no chunk list: " + chunks.error().to_string();
  std::vector<cas::Hash32> ids;
  for (const auto& chunk : *chunks) ids.push_back(chunk.id);
  auto missing = store.missing(ids);
  if (!missing || !missing->empty()) return "chunks missing";
  auto read = read_back(store, spec);
  if (!read) return "unreadable: " + read.error().to_string();
  if (*read != expected) return "read back different bytes";
  auto cached = store.whole_file(spec);
  if (!cached) return "no whole copy: " + cached.error().to_string();
  if (tarnel::testing::read_file_bytes(*cached) != expected) return "the whole copy differs";
  return {};
}

std::string run_side(const fs::path& root, int side, int out_fd, int in_fd) {
  auto store = Store::open_at(root, false);
  if (!store) return "open: " + store.error().to_string();
  LineReader theirs(in_fd);
  auto check_theirs = [&](const std::vector<std::string>& lines) -> std::string {
    for (const std::string& line : lines) {
      auto [i, spec] = parse_line(line);
      if (auto fault = check_file(**store, spec, content_of(1 - side, i)); !fault.empty()) {
        return "file " + std::to_string(i) + " of the other side: " + fault;
      }
    }
    return {};
  };
  // 48 segments between the two sides: both compact along the way.
  for (int i = 0; i < 24; ++i) {
    Adding adding = (*store)->adding();
    auto spec = adding.bytes(content_of(side, i), cas::kModePlain);
    if (!spec) return "add: " + spec.error().to_string();
    if (auto finished = std::move(adding).finish(); !finished)
      return "finish: " + finished.error().to_string();
    std::string line = line_of(i, *spec);
    if (platform::write_all(out_fd, line)) return "cannot tell the other side";
    if (auto fault = check_theirs(theirs.take()); !fault.empty()) return fault;
  }
  ::close(out_fd);
  ::fcntl(in_fd, F_SETFL, 0);
  return check_theirs(theirs.take());
}

TEST(StoreProcesses, TwoProcessesAddAndReadEachOthersFilesAtOnce) {
  ScratchFolder folder;
  ASSERT_TRUE(open_store(folder / "cas"));
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(::pipe2(to_parent, O_CLOEXEC | O_NONBLOCK), 0);
  ::fcntl(to_child[1], F_SETFL, 0);
  ::fcntl(to_parent[1], F_SETFL, 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_child[1]);
    ::close(to_parent[0]);
    std::string fault = run_side(folder / "cas", 1, to_parent[1], to_child[0]);
    if (!fault.empty()) (void)!::write(2, fault.data(), fault.size());
    ::_exit(fault.empty() ? 0 : 1);
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  std::string fault = run_side(folder / "cas", 0, to_child[1], to_parent[0]);
  ::close(to_parent[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(fault, "");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process found a fault (its message is above)";
}

// Forks a writer that tells what it added on a pipe; gives its pid (-1 when
// it could not start) and the pipe's reading end.
std::pair<pid_t, int> start_writer(const std::function<void(int out_fd)>& writer) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {-1, -1};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    writer(pipe[1]);
    ::_exit(5);
  }
  ::close(pipe[1]);
  return {child, pipe[0]};
}

// Empty when SIGKILL ended the writer, else how it ended.
std::string kill_writer(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "the writer was not waited for";
  if (WIFSIGNALED(status)) return {};
  return "the writer stopped by itself with " + std::to_string(WEXITSTATUS(status));
}

// The writer's loop: files of random sizes, each told to the parent once its
// add returned.
[[noreturn]] void add_until_killed(const fs::path& root, bool sync, std::uint64_t seed,
                                   int out_fd) {
  auto store = Store::open_at(root, sync);
  if (!store) ::_exit(2);
  tarnel::testing::TestRng rng(seed);
  for (int i = 0;; ++i) {
    std::uint64_t file_seed = seed * 100000 + i;
    Adding adding = (*store)->adding();
    auto spec = adding.bytes(sample_bytes(SampleKind::Random, 1 + rng.below(300000), file_seed),
                             cas::kModePlain);
    if (!spec || !std::move(adding).finish()) ::_exit(3);
    std::string line = std::to_string(file_seed) + " " + cas::filespec_to_hex(*spec) + "\n";
    if (platform::write_all(out_fd, line)) ::_exit(4);
  }
}

// After a kill every Packframe in the folder has a segment once the store is
// open again, every segment decodes, and every temporary name is one a
// writer would use.
std::string check_repaired(const fs::path& root) {
  // A segment's temporary left by the killed writer is not a segment: the
  // store passes it by, and clears it once it is old.
  auto is_segment = [](const fs::directory_entry& entry) {
    return !is_left_over_temporary(entry.path().filename().string());
  };
  for (const auto& entry : fs::directory_iterator(root / "index")) {
    if (!is_segment(entry)) continue;
    auto bytes = tarnel::testing::read_file_bytes(entry.path());
    if (!IndexSegment::decode(bytes)) return "an undecodable segment: " + entry.path().string();
  }
  auto store = open_store(root);
  if (!store) return "no store";
  std::unordered_set<cas::Hash32> covered;
  for (const auto& entry : fs::directory_iterator(root / "index")) {
    if (!is_segment(entry)) continue;
    auto segment = IndexSegment::decode(tarnel::testing::read_file_bytes(entry.path()));
    for (const PackRef& pack : segment->packs()) covered.insert(pack.id);
  }
  for (const auto& entry : fs::directory_iterator(root / "packs")) {
    std::string name = entry.path().filename().string();
    if (is_left_over_temporary(name)) continue;
    auto id = id_of_name(name, kPackSuffix);
    if (!id) return "a stray name in packs: " + name;
    if (!covered.contains(*id)) return "a Packframe without a segment: " + name;
  }
  return {};
}

TEST(StoreProcesses, FilesWhoseAddReturnedSurviveAWriterKilledAtAnyPoint) {
  ScratchFolder folder;
  const fs::path root = folder / "cas";
  ASSERT_TRUE(open_store(root));
  tarnel::testing::TestRng rng(20240611);
  std::vector<std::pair<std::uint64_t, cas::FileSpec>> returned;
  std::size_t size_of_last = 0;
  for (int round = 0; round < 10; ++round) {
    auto [child, from_child] = start_writer(
        [&](int out_fd) { add_until_killed(root, round % 3 == 0, 1 + round, out_fd); });
    ASSERT_GE(child, 0);
    // Some files in, then a pause of any length up to about one add's time.
    LineReader lines(from_child);
    std::vector<std::string> told = lines.take_at_least(rng.below(3));
    std::this_thread::sleep_for(std::chrono::microseconds(rng.below(60000)));
    ASSERT_EQ(kill_writer(child), "");
    auto rest = lines.take();
    told.insert(told.end(), rest.begin(), rest.end());
    for (const std::string& line : told) {
      auto [seed, spec] = parse_line(line);
      returned.emplace_back(static_cast<std::uint64_t>(seed), spec);
    }
    ::close(from_child);

    ASSERT_EQ(check_repaired(root), "") << "round " << round;
    auto store = open_store(root);
    ASSERT_TRUE(store);
    for (std::size_t k = size_of_last; k < returned.size(); ++k) {
      auto read = read_back(*store, returned[k].second);
      ASSERT_TRUE(read.has_value()) << "round " << round << ": " << read.error();
      ASSERT_EQ(*read,
                sample_bytes(SampleKind::Random, returned[k].second.size, returned[k].first));
    }
    size_of_last = returned.size();
  }
  // Every file ever returned is still there at the end.
  auto store = open_store(root);
  ASSERT_TRUE(store);
  for (const auto& [seed, spec] : returned) {
    auto read = read_back(*store, spec);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), spec.size);
  }
}

// The writer's loop for files on disk: one Adding of them all on several
// threads, more than a Packframe's worth, each file told to the parent once
// the finish returned; then the same again, which finds them all stored.
[[noreturn]] void add_files_until_killed(const fs::path& root, bool sync,
                                         const std::vector<fs::path>& files, int out_fd) {
  auto store = Store::open_at(root, sync);
  if (!store) ::_exit(2);
  for (;;) {
    Adding adding = (*store)->adding();
    adding.set_workers(4);
    std::string lines;
    const auto specs = adding.files(files);
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (!specs[i]) ::_exit(3);
      lines += line_of(static_cast<int>(i), *specs[i]);
    }
    if (!std::move(adding).finish()) ::_exit(3);
    if (platform::write_all(out_fd, lines)) ::_exit(4);
  }
}

TEST(StoreProcesses, FilesAddedOnEveryCoreSurviveAWriterKilledAtAnyPoint) {
  ScratchFolder folder;
  const fs::path root = folder / "cas";
  ASSERT_TRUE(open_store(root));
  tarnel::testing::TestRng rng(20261217);
  for (int round = 0; round < 4; ++round) {
    // New content every round, so that every round writes Packframes.
    std::vector<fs::path> files;
    std::vector<Bytes> contents;
    for (std::uint64_t i = 0; i < 5; ++i) {
      contents.push_back(sample_bytes(SampleKind::Random, 15 * 1048576 + i, 1000 * round + i));
      files.push_back(folder / ("file " + std::to_string(i)));
      fs::remove(files.back());
      folder.write(files.back().filename(), contents.back());
    }
    auto [child, from_child] =
        start_writer([&](int out_fd) { add_files_until_killed(root, round == 0, files, out_fd); });
    ASSERT_GE(child, 0);
    // Anywhere from the first cut to well after the finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng.below(4000)));
    ASSERT_EQ(kill_writer(child), "");
    const std::vector<std::string> told = LineReader(from_child).take();
    ::close(from_child);

    ASSERT_EQ(check_repaired(root), "") << "round " << round;
    auto store = open_store(root);
    ASSERT_TRUE(store);
    for (const std::string& line : told) {
      auto [i, spec] = parse_line(line);
      auto read = read_back(*store, spec);
      ASSERT_TRUE(read.has_value()) << "round " << round << ": " << read.error();
      ASSERT_TRUE(*read == contents.at(static_cast<std::size_t>(i))) << "round " << round;
    }
  }
}

// The files a lay in the killed process writes, in stretches on several
// threads: whole files of several stretches and small ones.
std::vector<Bytes> laid_contents() {
  std::vector<Bytes> contents;
  for (std::uint64_t i = 0; i < 3; ++i)
    contents.push_back(sample_bytes(SampleKind::Mixed, (9 << 20) + 1000 * i, 500 + i));
  for (std::uint64_t i = 0; i < 6; ++i)
    contents.push_back(sample_bytes(SampleKind::Random, 3000 * (i + 1), 600 + i));
  return contents;
}

// The writer's loop: the same files into a new folder each round, the round
// told to the parent once its lay returned. A first lay, not told, finds out
// whether clones work here, laying its first file alone as lay_file does.
[[noreturn]] void lay_until_killed(const fs::path& root, const std::vector<cas::FileSpec>& specs,
                                   const fs::path& laid, int out_fd) {
  auto store = Store::open_at(root, false);
  if (!store) ::_exit(2);
  auto lay_into = [&](const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<Laying> laying;
    for (std::size_t i = 0; i < specs.size(); ++i)
      laying.push_back({specs[i], folder / std::to_string(i)});
    for (const auto& outcome : (*store)->lay_files(laying, 4)) {
      if (!outcome) ::_exit(3);
    }
  };
  lay_into(laid.parent_path() / "first");
  if (platform::write_all(out_fd, std::string("ready\n"))) ::_exit(4);
  for (int round = 0;; ++round) {
    lay_into(laid / std::to_string(round));
    if (platform::write_all(out_fd, std::to_string(round) + "\n")) ::_exit(4);
  }
}

TEST(StoreProcesses, AFileLaidAppearsOnlyWholeUnderItsNameWhenTheLayIsKilled) {
  ScratchFolder folder;
  const fs::path root = folder / "cas";
  auto store = open_store(root);
  ASSERT_TRUE(store);
  const std::vector<Bytes> contents = laid_contents();
  std::vector<cas::FileSpec> specs;
  for (const Bytes& content : contents) specs.push_back(add_bytes(*store, content));
  tarnel::testing::TestRng rng(20261220);
  for (int kill = 0; kill < 4; ++kill) {
    const fs::path laid = folder / ("laid " + std::to_string(kill)) / "rounds";
    fs::create_directories(laid);
    auto [child, from_child] =
        start_writer([&](int out_fd) { lay_until_killed(root, specs, laid, out_fd); });
    ASSERT_GE(child, 0);
    LineReader lines(from_child);
    ASSERT_EQ(lines.take_at_least(1), std::vector<std::string>{"ready"});
    std::this_thread::sleep_for(std::chrono::microseconds(rng.below(400000)));
    ASSERT_EQ(kill_writer(child), "");
    const std::vector<std::string> done = lines.take();
    ::close(from_child);

    for (const auto& round : fs::directory_iterator(laid)) {
      const std::string name = round.path().filename().string();
      const bool told = std::ranges::find(done, name) != done.end();
      std::size_t found = 0;
      for (const auto& entry : fs::directory_iterator(round.path())) {
        const std::string file = entry.path().filename().string();
        ASSERT_TRUE(!file.empty() &&
                    std::ranges::all_of(file, [](char c) { return c >= '0' && c <= '9'; }))
            << "a name no file of the lay has: " << file;
        const std::size_t i = std::stoul(file);
        ASSERT_LT(i, contents.size()) << file;
        ASSERT_TRUE(tarnel::testing::read_file_bytes(entry.path()) == contents[i])
            << "round " << name << ", file " << file << " is not whole";
        ++found;
      }
      if (told) {
        EXPECT_EQ(found, contents.size()) << "round " << name;
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::workspace::store
