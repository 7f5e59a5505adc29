// Runs a fuzz target without libFuzzer, so that the smoke run of every target
// can use the sanitized tree the tests already build instead of a second,
// clang-built copy of the library. It takes the flags and folders libFuzzer
// takes (those it does not know it names and ignores), replays every seed,
// then mutates seeds and inputs it made until the time is up. It has no
// coverage guidance: deep fuzzing stays with libFuzzer (scripts/fuzz).
//
// The target runs in a child process. Sanitizers end a process in several
// ways (ASan aborts, UBSan calls _exit, a trap raises SIGILL, the kernel may
// kill a process that ate the memory), and only a process that outlives the
// target can save the input that ended it whatever the way, and can stop an
// input that hangs or grows past the memory limit.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Two processes talk through one shared mapping. main parses the flags, loads the seeds, maps the
// block and forks; the parent then stays in watch until the child ends or has to be killed. In the
// child, fuzz picks a base input, Mutator changes it, and Runner writes it to the mapping, stamps
// its start time, calls the target and clears the stamp. When the child fails, a stamp that is not
// zero tells watch that an input was in flight, and save_input writes those bytes out. The mapping
// must exist before the allocation hooks are installed, as they read the stamp through a global.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so the link succeeds when neither the target nor a sanitizer runtime defines them. An
// undefined one has a null address, so test it before a call.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
extern "C" __attribute__((weak)) void __sanitizer_print_stack_trace();
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();
extern "C" __attribute__((weak)) void __lsan_disable();
extern "C" __attribute__((weak)) void __lsan_enable();

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Floor of the default length limit, so that tiny seeds can still grow.
constexpr std::size_t kMinMaxLen = 4096;
// Cap of the default length limit and also the least capacity of the shared buffer;
// default_max_len can thus never give a limit the buffer cannot hold.
constexpr std::size_t kMaxMaxLen = 1 << 20;
// The target runs after each mutation, not only after the last, so one round yields up to five
// inputs, each built on the one before.
constexpr int kStackedMutations = 5;
// Size of the pool of made inputs. fuzz reserves this many up front and never goes past it, which
// keeps pointers into the pool valid.
constexpr std::size_t kMadeKept = 512;

struct Options {
  std::uint64_t seed = 0;
  bool seed_given = false;
  double max_total_time = 0;  // seconds; 0: until runs
  std::int64_t runs = -1;     // -1: no limit
  double timeout = 1200;      // seconds per input, as libFuzzer's default; 0: none
  std::size_t rss_limit_mb = 2048;
  // Empty means "follow rss_limit_mb", while an explicit 0 turns the check off; a plain number
  // could not tell the two apart.
  std::optional<std::size_t> malloc_limit_mb;
  std::size_t max_len = 0;  // 0: from the seeds
  bool print_final_stats = false;
  bool detect_leaks = true;
  std::string artifact_prefix = "./";
  std::vector<std::string> paths;
};

// Monotonic, so a change of the wall clock cannot fake or hide a timeout. The clock is
// system-wide, which lets the parent subtract a time that the child stamped.
std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Names saved inputs: the same bytes give the same file name, so a failure found twice overwrites
// its own file.
std::uint64_t hash_of(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3u;
  return h;
}

// --- flags -----------------------------------------------------------------

bool parse_number(std::string_view text, double& out) {
  char* end = nullptr;
  // strtod needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  errno = 0;
  double value = std::strtod(copy.c_str(), &end);
  // The whole text must be a number: "12x" stops at the x and fails, and an empty value (a flag
  // without "=") fails too. out is left alone on failure.
  if (copy.empty() || *end != '\0' || errno != 0 || value < 0) return false;
  out = value;
  return true;
}

void print_usage(const char* argv0) {
  std::fprintf(stderr,
               "Usage: %s [-flag=value ...] [folder ... | file ...]\n"
               "Folders hold seeds (every file in them is replayed, then mutated);\n"
               "files alone are replayed once each, nothing else is run.\n"
               "  -max_total_time=S   stop fuzzing after S seconds (0: no limit)\n"
               "  -runs=N             stop after N inputs (-1: no limit)\n"
               "  -seed=N             the mutations' seed (printed when not given)\n"
               "  -timeout=S          an input taking longer is a hang (default 1200, 0: none)\n"
               "  -rss_limit_mb=M     memory of the run past which it fails (default 2048, 0: none)\n"
               "  -malloc_limit_mb=M  largest single allocation (default: the memory limit)\n"
               "  -max_len=N          longest input made (default: max(4096, 2 x largest seed), at most 1 MiB)\n"
               "  -artifact_prefix=P  where the input that failed is written (default ./)\n"
               "  -detect_leaks=0     no leak check after an input that kept memory\n"
               "  -print_final_stats=1\n",
               argv0);
}

// False when the run should stop at once (help asked for, or a bad value).
bool parse_flags(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Whatever does not start with a dash is a path; gather decides later whether it is a folder
    // or a file.
    if (arg.empty() || arg[0] != '-') {
      options.paths.emplace_back(arg);
      continue;
    }
    std::string_view flag = arg.substr(arg.find_first_not_of('-'));
    auto eq = flag.find('=');
    // Without "=", eq is npos and the name is the whole flag.
    std::string_view name = flag.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : flag.substr(eq + 1);
    double number = 0;
    // Tried for every flag, but a failure counts only in the branches that need a number.
    bool numeric = parse_number(value, number);
    auto bad = [&] {
      std::fprintf(stderr, "fuzz driver: bad value in %s\n", argv[i]);
      return false;
    };
    if (name == "help") {
      print_usage(argv[0]);
      return false;
    } else if (name == "seed") {
      // Read as an integer: a double would round a long seed.
      std::string digits(value);
      char* end = nullptr;
      errno = 0;
      options.seed = std::strtoull(digits.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the value round, so "-5" has to be refused by
      // hand.
      if (digits.empty() || digits[0] == '-' || *end != '\0' || errno != 0) return bad();
      options.seed_given = options.seed != 0;  // libFuzzer's 0 means "pick one"
    } else if (name == "max_total_time") {
      if (!numeric) return bad();
      options.max_total_time = number;
    } else if (name == "runs") {
      // parse_number refuses negatives, so the one negative value with a meaning is matched as
      // text first.
      if (value == "-1") {
        options.runs = -1;
      } else {
        if (!numeric) return bad();
        // The fraction is dropped: 2.9 becomes 2 runs.
        options.runs = static_cast<std::int64_t>(number);
      }
    } else if (name == "timeout") {
      if (!numeric) return bad();
      options.timeout = number;
    } else if (name == "rss_limit_mb") {
      if (!numeric) return bad();
      options.rss_limit_mb = static_cast<std::size_t>(number);
    } else if (name == "malloc_limit_mb") {
      if (!numeric) return bad();
      options.malloc_limit_mb = static_cast<std::size_t>(number);
    } else if (name == "max_len") {
      if (!numeric) return bad();
      options.max_len = static_cast<std::size_t>(number);
    } else if (name == "detect_leaks") {
      // Only "0" turns the checks off, whereas print_final_stats below is turned on only by "1".
      options.detect_leaks = value != "0";
    } else if (name == "print_final_stats") {
      options.print_final_stats = value == "1";
    } else if (name == "artifact_prefix") {
      options.artifact_prefix = std::string(value);
    } else {
      std::fprintf(stderr, "fuzz driver: ignoring the flag %s, which it does not know\n", argv[i]);
    }
  }
  return true;
}

// --- inputs ----------------------------------------------------------------

std::optional<Bytes> read_file(const fs::path& path) {
  // Binary mode and stream buffer iterators keep every byte, whitespace included. An empty file
  // gives an empty input, not a failure.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// replay is either empty, which means fuzz, or holds one name for each seed at the same index. In
// that case files found in folders are listed in it too.
struct Inputs {
  std::vector<Bytes> seeds;
  std::vector<std::string> replay;  // files named alone
};

// Every file under each folder is a seed; a file named alone is an input
// to replay, and then nothing is fuzzed (libFuzzer does the same).
std::optional<Inputs> gather(const std::vector<std::string>& paths) {
  Inputs inputs;
  std::vector<fs::path> seed_files;
  bool any_file = false;
  for (const auto& path : paths) {
    // The error_code overloads report through ec instead of throwing.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->is_regular_file(ec)) seed_files.push_back(it->path());
      }
    } else if (fs::is_regular_file(path, ec)) {
      any_file = true;
      seed_files.emplace_back(path);
    } else {
      std::fprintf(stderr, "fuzz driver: no file or folder %s\n", path.c_str());
      return std::nullopt;
    }
  }
  // Directory order is unspecified. Sorting by path gives the same seed order on each run, without
  // which a given -seed would pick other bases.
  std::sort(seed_files.begin(), seed_files.end());
  for (const auto& file : seed_files) {
    auto bytes = read_file(file);
    if (!bytes) {
      std::fprintf(stderr, "fuzz driver: cannot read %s\n", file.c_str());
      return std::nullopt;
    }
    // any_file is final by now, so either every file gets a name here or none does.
    if (any_file) inputs.replay.push_back(file.string());
    inputs.seeds.push_back(std::move(*bytes));
  }
  // Small inputs first: a fault that a short input shows is quickest to read.
  if (!any_file) {
    // Stable, so seeds of equal size stay in path order. Skipped for a replay, where a new order
    // would part the inputs from their names.
    std::stable_sort(inputs.seeds.begin(), inputs.seeds.end(),
                     [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
  }
  return inputs;
}

// --- mutations -------------------------------------------------------------

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // Every choice in fuzz and Mutator takes its numbers from here, so one more or one fewer draw
  // changes all that follows for a given seed.
  std::uint64_t next() {  // splitmix64: tiny, and good enough to pick mutations
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // A number from 0 to n - 1, and 0 when n is 0. That case avoids a division by zero but is not a
  // valid index, so callers still check for empty data.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool coin() { return next() & 1; }
  using result_type = std::uint64_t;
  // With result_type, max and the call operator, this is what std::shuffle asks of a generator.
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() { return next(); }

 private:
  std::uint64_t state_;
};

// Values at which length and count checks go wrong.
constexpr std::uint64_t kInteresting[] = {
    0,          1,          2,          3,          4,          7,          8,          15,
    16,         31,         32,         63,         64,         100,        127,        128,
    255,        256,        512,        1000,       1024,       4096,       0x7fff,     0x8000,
    0xffff,     0x10000,    0x7fffffff, 0x80000000, 0xffffffff, 0x100000000ull, 0x7fffffffffffffffull,
    0x8000000000000000ull, ~0ull, ~0ull - 1};

// The index runs from the least significant byte up. Bytes 01 02 with width 2 give 0x0102 = 258
// big-endian and 0x0201 = 513 little-endian. width is at most 8, so the shift stays below 64.
std::uint64_t read_int(const std::uint8_t* at, int width, bool big_endian) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= std::uint64_t{at[big_endian ? width - 1 - i : i]} << (8 * i);
  return value;
}

// The inverse of read_int. Bits above the width are dropped: 256 written in one byte is 0.
void write_int(std::uint8_t* at, int width, bool big_endian, std::uint64_t value) {
  for (int i = 0; i < width; ++i) at[big_endian ? width - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// libFuzzer's kinds of change, drawn at random and stacked; `others` gives
// the inputs to splice with.
class Mutator {
 public:
  // Both are kept by reference: the inputs that fuzz adds to others later are open to splicing at
  // once, and both must outlive the mutator.
  Mutator(Rng& rng, const std::vector<const Bytes*>& others) : rng_(rng), others_(others) {}

  // Makes one change. A kind that does not suit the data (erasing from an empty input, say)
  // returns false and another is drawn.
  void mutate(Bytes& data, std::size_t max_len) {
    for (int tries = 0; tries < 32; ++tries) {
      if (apply(rng_.below(kKinds), data, max_len)) return;
    }
    // After 32 misses, append a byte if there is room. At the limit the data may stay as it was,
    // and the caller runs it all the same.
    if (data.size() < max_len) data.push_back(static_cast<std::uint8_t>(rng_.next()));
  }

 private:
  // Must match the switch in apply: 0 to 12 have their own labels and 13 falls to default.
  // Cross-over holds two numbers, so it is drawn twice as often as another kind.
  static constexpr std::size_t kKinds = 14;

  // Returns false only before touching d, so that mutate can try another kind on the same data.
  bool apply(std::size_t kind, Bytes& d, std::size_t max_len) {
    const std::size_t size = d.size();
    // The subtraction is unsigned, so data already past max_len must count as no room instead of
    // wrapping to a huge number.
    const std::size_t room = max_len > size ? max_len - size : 0;
    switch (kind) {
      case 0: {  // erase a range
        if (size < 2) return false;
        // At most half goes: from 10 bytes, 1 to 5 are erased.
        std::size_t n = 1 + rng_.below(size / 2);
        // The + 1 lets the range end on the last byte: with size 10 and n 5, at is 0 to 5.
        std::size_t at = rng_.below(size - n + 1);
        d.erase(d.begin() + at, d.begin() + at + n);
        return true;
      }
      case 1: {  // insert a byte
        if (room == 0) return false;
        d.insert(d.begin() + rng_.below(size + 1), static_cast<std::uint8_t>(rng_.next()));
        return true;
      }
      case 2: {  // insert a run of one byte
        if (room < 3) return false;
        // 3 to 128 bytes, cut to the room left.
        std::size_t n = std::min<std::size_t>(3 + rng_.below(126), room);
        // A random byte half the time, otherwise 0x00 or 0xff with equal chance.
        std::uint8_t byte = rng_.coin() ? static_cast<std::uint8_t>(rng_.next()) : (rng_.coin() ? 0 : 0xff);
        d.insert(d.begin() + rng_.below(size + 1), n, byte);
        return true;
      }
      case 3: {  // change a byte
        if (size == 0) return false;
        d[rng_.below(size)] = static_cast<std::uint8_t>(rng_.next());
        return true;
      }
      case 4: {  // flip a bit
        if (size == 0) return false;
        d[rng_.below(size)] ^= static_cast<std::uint8_t>(1u << rng_.below(8));
        return true;
      }
      case 5: {  // shuffle a few bytes
        if (size < 2) return false;
        // 2 to 8 bytes, or up to size when that is less: for size 2, below(1) is 0 and n is 2.
        std::size_t n = 2 + rng_.below(std::min<std::size_t>(size, 8) - 1);
        std::size_t at = rng_.below(size - n + 1);
        std::shuffle(d.begin() + at, d.begin() + at + n, rng_);
        return true;
      }
      case 6: return change_ascii_integer(d, max_len);
      case 7: return change_binary_integer(d);
      case 8: return put_interesting(d, room);
      case 9: return copy_part(d, room);
      case 10:
      case 11: return cross_over(d, max_len);
      case 12: {  // truncate
        if (size == 0) return false;
        // Always shorter, and possibly empty.
        d.resize(rng_.below(size));
        return true;
      }
      default: {  // a duplicated range, as repeated records are
        if (size == 0 || room == 0) return false;
        std::size_t at = rng_.below(size);
        std::size_t n = std::min(1 + rng_.below(size - at), room);
        // Copied out first, as a vector may not insert a range of its own elements. "abcd" with at
        // 1 and n 2 becomes "abcbcd".
        Bytes piece(d.begin() + at, d.begin() + at + n);
        d.insert(d.begin() + at + n, piece.begin(), piece.end());
        return true;
      }
    }
  }

  // Finds a decimal number in the text, changes its value and writes it back, at a new length if
  // need be, so that text formats stay parseable more often than with random bytes.
  bool change_ascii_integer(Bytes& d, std::size_t max_len) {
    if (d.empty()) return false;
    // The scan goes forward from a random spot. It may start inside a number, and then only the
    // tail changes: in "x123" from index 2, the number is 23.
    std::size_t at = rng_.below(d.size());
    while (at < d.size() && (d[at] < '0' || d[at] > '9')) ++at;
    if (at == d.size()) return false;
    std::size_t end = at;
    // At most 19 digits are read, as the largest such number, 9999999999999999999, still fits in
    // 64 bits. Longer runs of digits have only this part changed.
    std::uint64_t value = 0;
    while (end < d.size() && end - at < 19 && d[end] >= '0' && d[end] <= '9') value = value * 10 + (d[end++] - '0');
    switch (rng_.below(5)) {
      case 0: ++value; break;
      // 0 wraps to 18446744073709551615, a 20-digit number that many parsers must refuse.
      case 1: --value; break;
      case 2: value /= 2; break;
      case 3: value *= 2; break;
      // Anything from 0 to the square: 5 gives 0 to 25. The product may wrap, but the divisor is
      // never 0: that would need a square ending in the bits 11, and squares are 0 or 1 modulo 4.
      default: value = rng_.next() % (value * value + 1); break;
    }
    std::string digits = std::to_string(value);
    // Checked before d is touched, since the text may grow: 99 plus 1 takes one byte more.
    if (d.size() - (end - at) + digits.size() > max_len) return false;
    d.erase(d.begin() + at, d.begin() + end);
    d.insert(d.begin() + at, digits.begin(), digits.end());
    return true;
  }

  // Draws 1, 2, 4 or 8 and halves it until it fits: for size 3, a drawn 8 becomes 4, then 2. size
  // must be at least 1.
  int pick_width(std::size_t size) {
    int width = 1 << rng_.below(4);
    while (width > 1 && static_cast<std::size_t>(width) > size) width /= 2;
    return width;
  }

  bool change_binary_integer(Bytes& d) {
    if (d.empty()) return false;
    int width = pick_width(d.size());
    // width is no more than the size here, so the subtraction cannot wrap and the whole integer
    // lies inside d.
    std::size_t at = rng_.below(d.size() - width + 1);
    bool big = rng_.coin();
    std::uint64_t value = read_int(&d[at], width, big);
    if (rng_.below(4) == 0) {
      value = d.size();  // lengths that count the input itself
    } else {
      // -10 to 10, with 0 turned into 1 so that the value does change. A negative delta works
      // through unsigned wrap-around.
      auto delta = static_cast<std::int64_t>(rng_.below(21)) - 10;
      value += static_cast<std::uint64_t>(delta == 0 ? 1 : delta);
    }
    // The same width and byte order as the read, or the small step would turn into an unrelated
    // value.
    write_int(&d[at], width, big, value);
    return true;
  }

  bool put_interesting(Bytes& d, std::size_t room) {
    // Not pick_width: a value wider than the data can still be inserted.
    int width = 1 << rng_.below(4);
    std::uint64_t value = kInteresting[rng_.below(std::size(kInteresting))];
    // Two's complement: 1 becomes all ones, which is 0xffff in two bytes.
    if (rng_.coin()) value = ~value + 1;  // and the negatives
    bool big = rng_.coin();
    std::uint8_t bytes[8];
    // Keeps only the low bytes, so a large value in a small width becomes another one: 0x100000000
    // in four bytes is 0.
    write_int(bytes, width, big, value);
    // Data shorter than the value cannot be written over, so it forces an insert. The subtraction
    // in the other branch relies on this.
    bool insert = rng_.coin() || d.size() < static_cast<std::size_t>(width);
    if (insert) {
      if (room < static_cast<std::size_t>(width)) return false;
      d.insert(d.begin() + rng_.below(d.size() + 1), bytes, bytes + width);
    } else {
      std::memcpy(&d[rng_.below(d.size() - width + 1)], bytes, width);
    }
    return true;
  }

  bool copy_part(Bytes& d, std::size_t room) {
    if (d.size() < 2) return false;
    std::size_t from = rng_.below(d.size());
    std::size_t n = 1 + rng_.below(d.size() - from);
    // A copy, since the insert may move the vector's memory and, when writing over, source and
    // destination may overlap.
    Bytes piece(d.begin() + from, d.begin() + from + n);
    if (rng_.coin() && room > 0) {
      n = std::min(n, room);
      d.insert(d.begin() + rng_.below(d.size() + 1), piece.begin(), piece.begin() + n);
    } else {
      // n is at most the size, so the piece fits and the length stays as it was.
      std::size_t to = rng_.below(d.size() - n + 1);
      std::copy(piece.begin(), piece.end(), d.begin() + to);
    }
    return true;
  }

  // Splices with another input. fuzz mutates a working copy that is never in others, so d and
  // other are distinct vectors and other's iterators survive the changes to d.
  bool cross_over(Bytes& d, std::size_t max_len) {
    if (others_.empty()) return false;
    const Bytes& other = *others_[rng_.below(others_.size())];
    if (other.empty()) return false;
    std::size_t from = rng_.below(other.size());
    std::size_t n = 1 + rng_.below(other.size() - from);
    switch (rng_.below(3)) {
      case 0: {  // our head, its tail
        // Keeps anything from nothing to all of d; the tail then runs from the drawn spot to
        // other's end, without using n.
        d.resize(rng_.below(d.size() + 1));
        d.insert(d.end(), other.begin() + from, other.end());
        break;
      }
      case 1: {  // a piece of it inserted
        d.insert(d.begin() + rng_.below(d.size() + 1), other.begin() + from, other.begin() + from + n);
        break;
      }
      default: {  // a piece of it written over ours
        if (d.empty()) return false;
        std::size_t to = rng_.below(d.size());
        // Cut at the end of d, as this case never lengthens it.
        n = std::min(n, d.size() - to);
        std::copy(other.begin() + from, other.begin() + from + n, d.begin() + to);
        break;
      }
    }
    // The first two cases add bytes without looking at the limit, so the excess is cut here.
    if (d.size() > max_len) d.resize(max_len);
    return true;
  }

  Rng& rng_;
  const std::vector<const Bytes*>& others_;
};

// --- the child: runs the target ------------------------------------------

// Shared with the supervising parent, which reads it once the child is gone.
struct Shared {
  enum Phase : int { kStarting, kRunning, kFinished };
  // kCrash is 0, the value in the fresh mapping, so a child that dies without a word counts as a
  // crash. watch uses the verdict as an index into its names, so the two orders must agree.
  enum Verdict : int { kCrash, kOutOfMemory, kLeak };
  std::atomic<std::uint64_t> started_ns;  // when the input in flight began; 0 between inputs
  std::atomic<int> verdict;               // what the child found, when it said
  std::atomic<int> phase;
  std::size_t capacity;
  // Written by the child before started_ns, and never above capacity.
  std::size_t size;
  // The input in flight follows, capacity bytes.
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};

// A global because the hooks take no context. main sets it before the fork, so the child inherits
// it.
Shared* shared = nullptr;
// In bytes, set in the child before the hooks go in.
std::size_t malloc_limit = 0;  // 0: none
std::atomic<bool> in_malloc_report{false};
// Allocations and frees during an input; targets may run threads.
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> mallocs{0};
std::atomic<std::uint64_t> frees{0};

// Runs inside allocations, from whatever thread makes them, so the driver's own work here keeps to
// a stack buffer and write.
void malloc_hook(const volatile void*, std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  // A zero start time means no input is in flight: large allocations by the driver or by the
  // target's set-up are let through.
  if (malloc_limit == 0 || size <= malloc_limit || shared->started_ns.load(std::memory_order_relaxed) == 0) return;
  // Only the first caller reports. Printing the stack may allocate, and without this flag the hook
  // could enter its own report again.
  if (in_malloc_report.exchange(true)) return;
  char line[160];
  int n = std::snprintf(line, sizeof line, "==%d== ERROR: fuzz driver: out-of-memory (malloc(%zu))\n",
                        static_cast<int>(getpid()), size);
  if (n > 0) (void)!write(2, line, static_cast<std::size_t>(n));
  if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
  // Before _exit, as this is how the parent learns the kind. started_ns stays set, so watch saves
  // the input as "oom".
  shared->verdict.store(Shared::kOutOfMemory);
  _exit(71);
}

void free_hook(const volatile void*) {
  if (counting.load(std::memory_order_relaxed)) frees.fetch_add(1, std::memory_order_relaxed);
}

// The highest value so far, not the current one. Linux gives ru_maxrss in KiB: 1048576 becomes
// 1024.
std::size_t peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) / 1024;
}

class Runner {
 public:
  // Without LeakSanitizer linked in, detect_leaks_ starts false. check_for_leak relies on that
  // when it calls the check without testing its address.
  Runner(Shared& shm, bool detect_leaks) : shm_(shm), detect_leaks_(detect_leaks && __lsan_do_recoverable_leak_check) {}

  void run(const Bytes& input) {
    // The target gets a copy of exactly its size, so that a read past the
    // end is a read past a heap block.
    std::size_t n = std::min(input.size(), shm_.capacity);
    // Inputs longer than the buffer would be cut, but main sizes it so that neither seeds nor made
    // inputs are.
    shm_.size = n;
    // Allocated before the clock starts, so neither the malloc limit nor the counters see it. For
    // n = 0 the pointer is still not null.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n]);
    if (n) {
      std::memcpy(shm_.data(), input.data(), n);
      std::memcpy(copy.get(), input.data(), n);
    }
    // Last of the set-up: the release store pairs with the acquire loads in watch, so a parent
    // that sees the time also sees the size and bytes of this input.
    shm_.started_ns.store(now_ns(), std::memory_order_release);
    bool kept_memory = counted_run(copy.get(), n);
    // Still inside the stamped time, so a leak is pinned on this input, and the timeout spans both
    // runs and the check.
    if (kept_memory && detect_leaks_) check_for_leak(copy.get(), n);
    shm_.started_ns.store(0, std::memory_order_release);
    // Counts inputs, not calls: one repeated by check_for_leak adds 1.
    ++execs_;
  }

  std::uint64_t execs() const { return execs_; }

 private:
  // True when the input left more blocks allocated than it found.
  bool counted_run(const std::uint8_t* data, std::size_t size) {
    mallocs.store(0, std::memory_order_relaxed);
    frees.store(0, std::memory_order_relaxed);
    // On for the target call alone, so the driver's own allocations do not enter the balance.
    counting.store(true);
    LLVMFuzzerTestOneInput(data, size);
    counting.store(false);
    // A balance and not a proof: 3 allocations and 2 frees give true, but freeing an older block
    // can hide one that was kept. It serves as a cheap filter before the slow leak check.
    return mallocs.load(std::memory_order_relaxed) > frees.load(std::memory_order_relaxed);
  }

  // As libFuzzer does: the input again with LeakSanitizer off, as a target
  // may fill a cache on a first input only; then, if it still keeps memory,
  // a leak check. The checks stop when the target keeps memory input after
  // input (a growing cache); a leak still fails the run at exit then.
  void check_for_leak(const std::uint8_t* data, std::size_t size) {
    // Blocks allocated while it is off are not reported as leaks, so this repeat adds none of its
    // own; what the check below can find comes from earlier allocations.
    if (__lsan_disable) __lsan_disable();
    bool kept_again = counted_run(data, size);
    if (__lsan_enable) __lsan_enable();
    // Balanced the second time: the first run filled something once, which is no leak.
    if (!kept_again) return;
    // Counts the inputs that kept memory twice. Only checks that found nothing add up, since a
    // leak ends the process.
    if (++leak_checks_ > 1000) {
      detect_leaks_ = false;
      std::fprintf(stderr, "INFO: fuzz driver: no more leak checks after each input: the target keeps memory "
                           "between inputs; a leak still fails the run at its end\n");
      return;
    }
    if (__lsan_do_recoverable_leak_check()) {
      std::fprintf(stderr, "==%d== ERROR: fuzz driver: detected memory leaks\n", static_cast<int>(getpid()));
      shm_.verdict.store(Shared::kLeak);
      // _exit flushes no streams and runs no exit handlers, so pending output has to go out here.
      std::fflush(nullptr);
      _exit(1);
    }
  }

  Shared& shm_;
  bool detect_leaks_;
  std::uint64_t execs_ = 0;
  std::uint64_t leak_checks_ = 0;
};

// Twice the largest seed, held between the two constants: 1000 bytes give 4096, 3000 give 6000,
// and 2 MiB gives 1 MiB.
std::size_t default_max_len(const std::vector<Bytes>& seeds) {
  std::size_t largest = 0;
  for (const auto& s : seeds) largest = std::max(largest, s.size());
  return std::max(kMinMaxLen, std::min(kMaxMaxLen, 2 * largest));
}

// The child's whole work: a plain replay when files were named, otherwise the seeds once and then
// rounds of mutation. A failing input does not return here, as the process ends inside run.
int fuzz(const Options& options, Inputs& inputs, Shared& shm) {
  Runner runner(shm, options.detect_leaks);
  const std::uint64_t start = now_ns();
  auto elapsed = [&] { return static_cast<double>(now_ns() - start) / 1e9; };
  // A negative limit never stops the run.
  auto out_of_runs = [&] { return options.runs >= 0 && runner.execs() >= static_cast<std::uint64_t>(options.runs); };

  if (!inputs.replay.empty()) {
    // seeds and replay run in step, so i picks both the bytes and their name.
    for (std::size_t i = 0; i < inputs.seeds.size() && !out_of_runs(); ++i) {
      std::fprintf(stderr, "Running: %s\n", inputs.replay[i].c_str());
      std::uint64_t began = now_ns();
      runner.run(inputs.seeds[i]);
      std::fprintf(stderr, "Executed %s in %" PRIu64 " ms\n", inputs.replay[i].c_str(), (now_ns() - began) / 1'000'000);
    }
    std::fprintf(stderr, "*** NOTE: fuzzing was not performed, you have only\n***       executed the target code on a fixed set of inputs.\n");
    return 0;
  }

  const std::size_t max_len = options.max_len ? options.max_len : default_max_len(inputs.seeds);
  std::fprintf(stderr, "INFO: Seed: %" PRIu64 "\n", options.seed);
  std::fprintf(stderr, "INFO: fuzz driver without coverage guidance: %zu seeds, -max_len=%zu\n", inputs.seeds.size(),
               max_len);
  // The empty input comes first and counts as one of the runs.
  runner.run(Bytes{});
  for (const auto& seed : inputs.seeds) {
    if (out_of_runs()) break;
    runner.run(seed);
  }
  std::fprintf(stderr, "#%" PRIu64 "\tINITED exec/s: %.0f rss: %zuMb\n", runner.execs(),
               runner.execs() / std::max(elapsed(), 1e-3), peak_rss_mb());

  // With no seeds, one empty input stands in, so that the loop below always has a base to draw.
  if (inputs.seeds.empty()) inputs.seeds.emplace_back();
  std::vector<Bytes> made;
  std::vector<const Bytes*> others;
  // Pointers to the elements, so inputs.seeds must not change from here on.
  for (const auto& seed : inputs.seeds) others.push_back(&seed);
  Rng rng(options.seed);
  Mutator mutator(rng, others);
  // Needed for correctness, not speed: others holds pointers into made, and a reallocation would
  // leave them dangling.
  made.reserve(kMadeKept);
  Bytes input;
  // The time is read once a round, so up to five more inputs may run after it is up. It counts
  // from before the seeds, whose replay uses some of it.
  while (!out_of_runs() && (options.max_total_time <= 0 || elapsed() < options.max_total_time)) {
    // Half the time from a seed, half from what was made, so the run both
    // stays near the formats and wanders from them.
    const Bytes& base = made.empty() || rng.coin() ? inputs.seeds[rng.below(inputs.seeds.size())]
                                                   : made[rng.below(made.size())];
    // A copy: base refers to an element of the pools, which must stay whole for later rounds.
    input = base;
    // A seed may be longer than max_len; it then keeps its own length as the limit instead of
    // being cut.
    const std::size_t limit = std::max(max_len, base.size());
    for (int level = 0; level < kStackedMutations && !out_of_runs(); ++level) {
      mutator.mutate(input, limit);
      runner.run(input);
    }
    if (made.size() < kMadeKept) {
      made.push_back(input);
      others.push_back(&made.back());
    } else {
      std::size_t slot = rng.below(kMadeKept);
      // Assigned in place, so the pointer that others holds to this slot stays valid and now leads
      // to the new input.
      made[slot] = input;
    }
  }
  double seconds = elapsed();
  std::fprintf(stderr, "Done %" PRIu64 " runs in %.0f second(s)\n", runner.execs(), seconds);
  if (options.print_final_stats) {
    std::fprintf(stderr, "stat::number_of_executed_units: %" PRIu64 "\n", runner.execs());
    std::fprintf(stderr, "stat::average_exec_per_sec:     %.0f\n", runner.execs() / std::max(seconds, 1e-3));
    std::fprintf(stderr, "stat::peak_rss_mb:              %zu\n", peak_rss_mb());
  }
  return 0;
}

// --- the parent: watches the child ---------------------------------------

std::size_t rss_mb_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // 0 stands for "unknown" here and below, and never counts as over the limit. The child may just
  // have ended, which the next waitpid finds.
  if (fd < 0) return 0;
  char text[128] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  unsigned long long pages_total = 0, pages_resident = 0;
  // The second field of statm is the resident size in pages: 131072 pages of 4096 bytes make 512
  // MiB.
  if (std::sscanf(text, "%llu %llu", &pages_total, &pages_resident) != 2) return 0;
  return static_cast<std::size_t>(pages_resident * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) >> 20);
}

// Reads the bytes from the mapping, so it works however the child died. Call it only once the
// child has been reaped, or the input could change while it is written.
void save_input(const Shared& shm, const char* kind, const Options& options, const char* argv0) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%016" PRIx64, kind, hash_of(shm.data(), shm.size));
  // Joined as text, so a folder given as prefix needs its closing slash.
  std::string path = options.artifact_prefix + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A short write counts as failure. An empty input passes, as 0 bytes written equals its size.
  bool written = fd >= 0 && write(fd, shm.data(), shm.size) == static_cast<ssize_t>(shm.size);
  if (fd >= 0) close(fd);
  if (!written) {
    std::fprintf(stderr, "fuzz driver: cannot write the input (%zu bytes) to %s\n", shm.size, path.c_str());
    return;
  }
  std::fprintf(stderr, "fuzz driver: the input (%zu bytes) is written to %s\n", shm.size, path.c_str());
  std::fprintf(stderr, "fuzz driver: replay it with: %s %s\n", argv0, path.c_str());
  std::fprintf(stderr, "fuzz driver: repeat this run with -seed=%" PRIu64 "\n", options.seed);
}

// The shell's convention: death by signal 9 gives 137.
int status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int watch(pid_t child, Shared& shm, const Options& options, const char* argv0) {
  // 0 here turns the timeout off.
  const std::uint64_t timeout_ns = static_cast<std::uint64_t>(options.timeout * 1e9);
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, so the loop can go on to the time and memory checks.
    pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
      // Still stamped, so the child ended inside run and the mapping holds the input that did it.
      if (shm.started_ns.load(std::memory_order_acquire) != 0) {
        std::fprintf(stderr, "fuzz driver: the target failed (status %d) on an input\n", status_code(status));
        // Indexed by Shared::Verdict; keep both in the same order.
        constexpr const char* kKinds[] = {"crash", "oom", "leak"};
        save_input(shm, kKinds[shm.verdict.load()], options, argv0);
      } else if (shm.phase.load() == Shared::kStarting) {
        std::fprintf(stderr, "fuzz driver: the target failed (status %d) while starting\n", status_code(status));
      } else {
        // A leak report at exit, after the last input: LeakSanitizer's
        // report above names what leaked and where it was allocated.
        std::fprintf(stderr, "fuzz driver: the run failed (status %d) after its last input\n", status_code(status));
      }
      return status_code(status);
    }
    if (got < 0 && errno != EINTR) {
      std::perror("fuzz driver: waitpid");
      return 1;
    }
    std::uint64_t started = shm.started_ns.load(std::memory_order_acquire);
    // started is read once, before the clock, so the difference cannot go below zero even if the
    // child moves on meanwhile.
    if (timeout_ns && started && now_ns() - started > timeout_ns) {
      std::fprintf(stderr, "==%d== ERROR: fuzz driver: timeout after %.0f seconds\n", static_cast<int>(child),
                   options.timeout);
      kill(child, SIGKILL);
      // Waits for the kill to take effect, so that nothing writes to the buffer while it is saved.
      waitpid(child, &status, 0);
      save_input(shm, "timeout", options, argv0);
      return 70;
    }
    if (options.rss_limit_mb) {
      std::size_t rss = rss_mb_of(child);
      if (rss > options.rss_limit_mb) {
        std::fprintf(stderr, "==%d== ERROR: fuzz driver: out-of-memory (used: %zuMb; exceeds: %zuMb)\n",
                     static_cast<int>(child), rss, options.rss_limit_mb);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        // Memory may pass the limit between inputs; then there is no input to blame and none is
        // saved.
        if (shm.started_ns.load(std::memory_order_acquire) != 0) save_input(shm, "oom", options, argv0);
        return 71;
      }
    }
    // 10 ms between looks, so a memory peak shorter than that can go unseen here; the malloc hook
    // catches single large allocations at once.
    timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_flags(argc, argv, options)) return 1;
  if (!options.seed_given) {
    // 32 bits, as libFuzzer's, so a seed is short to pass back.
    options.seed = (std::random_device{}() ^ now_ns() ^ static_cast<unsigned>(getpid())) & 0xffffffffu;
    // 0 would be read back as "pick one", so the printed seed could not repeat the run.
    if (options.seed == 0) options.seed = 1;
  }
  auto inputs = gather(options.paths);
  if (!inputs) return 1;

  std::size_t largest = 0;
  for (const auto& s : inputs->seeds) largest = std::max(largest, s.size());
  // Room for the largest seed, the asked max_len and the greatest default limit, so whatever fuzz
  // makes fits.
  const std::size_t capacity = std::max({largest, options.max_len, kMaxMaxLen});
  const std::size_t bytes = sizeof(Shared) + capacity;
  // MAP_SHARED is what lets the parent see the child's writes after the fork; a private mapping
  // would split in two.
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    std::perror("fuzz driver: mmap");
    return 1;
  }
  shared = new (map) Shared{};
  shared->capacity = capacity;

  // Output still buffered at the fork would be copied to the child and could be printed twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    std::perror("fuzz driver: fork");
    return 1;
  }
  if (child == 0) {
    // If the parent dies, the kernel kills the child, so no target runs on without a watcher.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // MiB to bytes. With no limit of its own it takes the memory limit, and 0 in either role means
    // none.
    malloc_limit = options.malloc_limit_mb.value_or(options.rss_limit_mb) << 20;
    if (__sanitizer_install_malloc_and_free_hooks) __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook);
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    // Only after the target's set-up, so a death during it is reported as "while starting".
    shared->phase.store(Shared::kRunning);
    int code = fuzz(options, *inputs, *shared);
    shared->phase.store(Shared::kFinished);
    // Returns from main instead of calling _exit, so that exit handlers run, LeakSanitizer's last
    // check among them.
    return code;
  }
  // The child's own status, or 70 for a timeout and 71 for too much memory.
  int code = watch(child, *shared, options, argv[0]);
  munmap(map, bytes);
  return code;
}
