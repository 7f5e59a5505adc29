/*
 * Stores records by 32-byte key in an append-only log, with an index in memory of where each key's
 * latest entry lies. look brings that index up to date by reading what the log has gained, after
 * switching to a newer log if there is one. Writes pass through write_locked, which takes the
 * folder's lock, looks, lets the caller build entries from that view, appends them and may rewrite
 * the log under the next number. Reads use the index as it is while seen_as_is holds, and
 * otherwise try to catch up first.
 */
#include "ddc/ledger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cas/blake3.h"
#include "ddc/record.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "workspace/atomic_write.h"

namespace tarnel::ddc {
namespace {

constexpr std::string_view kEntryContext = "tarnel.ossel.ddc.entry.v1";
constexpr std::string_view kGameContext = "tarnel.ossel.ddc.game.v1";
// Bytes 4 to 7 are a little-endian version of 1, by which open_log tells a log it may use from one
// it must leave alone.
constexpr std::uint8_t kHeader[16] = {'T', 'D', 'D', 'L', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kEntryMagic[4] = {'D', 'D', 'C', 'E'};
constexpr std::uint64_t kPieceLen = 1048576;
// Must stay below 65,536, because a length is stored in two bytes of an entry and in the low 16
// bits of a place.
constexpr std::size_t kMaxPayload = 16384;
constexpr std::size_t kLongestEntry = kMaxPayload + kEntryOverhead;
// Bounds the work of one look at a damaged log: after this many spots that are no entry, it stops
// scanning.
constexpr int kMostBadSpots = 4096;
// A log up to this length is not rewritten, however much of it is superseded.
constexpr std::uint64_t kCompactAbove = 1048576;
constexpr auto kRetry = std::chrono::milliseconds(2);
// Reaching this limit or the next empties the remembered reads as a whole.
constexpr std::size_t kMostRemembered = 65536;
constexpr std::size_t kMostRememberedBytes = 16777216;
// How long a view is trusted without asking the disk when the count of
// changes has not moved: only a writer that does not bump it (an older
// Tarnel) goes unseen for that long.
constexpr std::int64_t kTrustCountNs = 1'000'000'000;

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::mutex patience_mutex;
Ledger::Patience patience_now;

Ledger::Patience patience() {
  std::lock_guard lock(patience_mutex);
  return patience_now;
}

std::filesystem::path log_path(const std::filesystem::path& folder, std::uint64_t number) {
  return folder / ("records-" + std::to_string(number) + ".log");
}

std::optional<std::uint64_t> number_of(std::string_view name) {
  if (!name.starts_with("records-") || !name.ends_with(".log")) return std::nullopt;
  // Eight characters stand before the digits and four after: "records-17.log" has 14, which leaves
  // 14 - 12 = 2.
  std::string_view digits = name.substr(8, name.size() - 12);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A number that overflows 64 bits, or has anything behind its digits, means the file is not
  // taken for a log.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

IoFailure io_failure(std::error_code code) { return IoFailure{code, {}}; }

Check16 entry_check(std::span<const std::uint8_t> bytes) { return check_of(kEntryContext, bytes); }

// Layout: magic (4), kind (1), zero (1), little-endian length (2), key (32), payload, then a
// 16-byte check over all of that, so a payload of 100 bytes makes 156. Kind 1 is a record, kind 2
// a record still to be sent, kind 3 a note that one was sent. Callers must keep the payload within
// kMaxPayload, as the length is cut to 16 bits.
Bytes8 encode_entry(std::uint8_t kind, const cas::Hash32& key, std::span<const std::uint8_t> payload) {
  Bytes8 out(std::begin(kEntryMagic), std::end(kEntryMagic));
  out.push_back(kind);
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  out.insert(out.end(), key.bytes.begin(), key.bytes.end());
  out.insert(out.end(), payload.begin(), payload.end());
  Check16 check = entry_check(out);
  out.insert(out.end(), check.begin(), check.end());
  return out;
}

// What one good entry at the front of `bytes` holds, or why it is none.
enum class Parsed { Good, Short, Bad };
struct ParsedEntry {
  Parsed state = Parsed::Bad;
  std::uint8_t kind = 0;
  std::uint16_t length = 0;
};

// Short means that the bytes so far could begin a good entry, Bad that no further bytes can make
// them one. look depends on the difference to tell an entry cut by the end of its piece from
// damage.
ParsedEntry parse_entry(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) {
    // With fewer than 8 bytes, only as much of the magic as is there can be compared; no bytes at
    // all count as Short.
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4);
    const bool magic_so_far = std::equal(bytes.begin(), bytes.begin() + n, std::begin(kEntryMagic));
    return {magic_so_far ? Parsed::Short : Parsed::Bad, 0, 0};
  }
  if (!std::equal(std::begin(kEntryMagic), std::end(kEntryMagic), bytes.begin())) return {};
  const std::uint8_t kind = bytes[4];
  const std::uint16_t length = platform::le::load16(bytes.data() + 6);
  // An impossible length is Bad at once, so that it is not taken for an entry whose end is still
  // to come.
  if (kind < 1 || kind > 3 || bytes[5] != 0 || length > kMaxPayload) return {};
  // The payload of kind 3 is the check of the kind 2 entry it settles.
  if (kind == 3 && length != 16) return {};
  const std::size_t total = length + kEntryOverhead;
  if (bytes.size() < total) return {Parsed::Short, kind, length};
  Check16 check = entry_check(bytes.first(total - 16));
  if (!std::equal(check.begin(), check.end(), bytes.begin() + total - 16)) return {};
  return {Parsed::Good, kind, length};
}

// The index keeps half of each key to save memory. read compares the whole key in the entry, so
// two keys sharing these 16 bytes cannot be given each other's record.
std::array<std::uint8_t, 16> short_key(const cas::Hash32& key) {
  std::array<std::uint8_t, 16> prefix{};
  std::memcpy(prefix.data(), key.data(), 16);
  return prefix;
}

std::optional<std::uint64_t> file_length(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

// Where the file system has no locks, hold and catch_up go ahead without one.
bool locks_unsupported(std::error_code error) {
  return error == std::errc::no_lock_available || error == std::errc::operation_not_supported ||
         error == std::errc::function_not_supported;
}

// Opens a log for reading and writing when it starts with the header.
// Nothing for a file that is gone or is no log; a log of another version
// (a newer Tarnel's) or a file that cannot be opened for a passing reason
// is an error, so that the caller neither writes over it nor removes it.
IoResult<std::optional<platform::UniqueFd>> open_log(const std::filesystem::path& path) {
  platform::UniqueFd file(platform::open_retrying(path, O_RDWR | O_CLOEXEC));
  if (file.get() < 0) {
    std::error_code error = platform::last_error();
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(io_failure(error));
  }
  std::uint8_t head[16];
  const ssize_t got = ::pread(file.get(), head, sizeof head, 0);
  if (got < 0) return std::unexpected(io_failure(platform::last_error()));
  if (got == 16 && std::equal(std::begin(head), std::end(head), std::begin(kHeader))) return file;
  // Eight bytes are enough to read the version, so even a file cut short within the header is left
  // alone when its version differs.
  if (got >= 8 && std::equal(head, head + 4, std::begin(kHeader)) && platform::le::load32(head + 4) != 1) {
    return std::unexpected(IoFailure::of(std::errc::invalid_argument,
                                         "a log of records was written by a newer Tarnel"));
  }
  return std::nullopt;
}

struct Newest {
  platform::UniqueFd file;
  std::uint64_t number = 0;
};

// Numbers come largest first, and a file that is no log is passed over. An error ends the search
// instead of falling back to an older log, which would bring back superseded records.
IoResult<std::optional<Newest>> newest(const std::filesystem::path& folder) {
  auto numbers = log_numbers(folder);
  if (!numbers) return std::unexpected(numbers.error());
  for (std::uint64_t number : *numbers) {
    auto opened = open_log(log_path(folder, number));
    if (!opened) return std::unexpected(opened.error());
    if (*opened) return Newest{std::move(**opened), number};
  }
  return std::nullopt;
}

IoResult<void> write_log_file(const std::filesystem::path& folder, std::uint64_t number,
                              std::span<const std::uint8_t> entries) {
  Bytes8 bytes(std::begin(kHeader), std::end(kHeader));
  bytes.insert(bytes.end(), entries.begin(), entries.end());
  auto written = workspace::write_file_atomically(log_path(folder, number), bytes, true);
  if (!written) return std::unexpected(io_failure(written.error()));
  return {};
}

// The log to use, made when there is none, with every other log removed.
IoResult<Newest> current(const std::filesystem::path& folder) {
  auto found = newest(folder);
  if (!found) return std::unexpected(found.error());
  auto numbers = log_numbers(folder);
  if (!numbers) return std::unexpected(numbers.error());
  Newest chosen;
  if (*found) {
    chosen = std::move(**found);
  } else {
    // The largest number counts even if its file is no log, so the new log comes after all of
    // them: beside 7 and 9 it becomes 10. At the top of the range it stays there instead of
    // wrapping to 0.
    std::uint64_t largest = numbers->empty() ? 0 : numbers->front();
    chosen.number = largest == UINT64_MAX ? largest : largest + 1;
    if (auto made = write_log_file(folder, chosen.number, {}); !made) return std::unexpected(made.error());
    auto opened = open_log(log_path(folder, chosen.number));
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::unexpected(IoFailure::of(std::errc::invalid_argument, "this is not a log of records"));
    chosen.file = std::move(**opened);
  }
  // Runs under the folder's lock, so no other holder of that lock is making a log that this loop
  // could remove.
  for (std::uint64_t number : *numbers) {
    if (number != chosen.number) ::unlink(log_path(folder, number).c_str());
  }
  return chosen;
}

// A glimpse of the log's state, by which hold judges whether whoever has the lock is getting
// anywhere.
struct Sample {
  std::optional<std::uint64_t> number;
  std::uint64_t length = 0;
  friend bool operator==(const Sample&, const Sample&) = default;
};

Sample sample(const std::filesystem::path& folder) {
  auto numbers = log_numbers(folder);
  if (!numbers || numbers->empty()) return {};
  std::error_code error;
  const auto length = std::filesystem::file_size(log_path(folder, numbers->front()), error);
  return {numbers->front(), error ? 0 : length};
}

}  // namespace

std::string game_id(std::string_view server, std::string_view team, std::string_view game) {
  std::string joined = std::string(server) + "/" + std::string(team) + "/" + std::string(game);
  const cas::Hash32 hash = cas::blake3::domain_hash(
      kGameContext, std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
  // 32 digits are the first 16 bytes of the hash.
  return hash.to_hex().substr(0, 32);
}

IoResult<std::vector<std::uint64_t>> log_numbers(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::uint64_t> numbers;
  // A failed step sets `error` and ends the loop; the partial list is then given up, because a
  // missing number could hide the newest log.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (auto number = number_of(it->path().filename().string())) numbers.push_back(*number);
  }
  if (error) return std::unexpected(io_failure(error));
  std::ranges::sort(numbers, std::greater<>());
  return numbers;
}

// Applies to every ledger of the process. A wait already under way sees a new total on its next
// round, but keeps the watch it was started with.
void Ledger::set_patience(Patience value) {
  std::lock_guard lock(patience_mutex);
  patience_now = value;
}

IoResult<std::unique_ptr<Ledger>> Ledger::open(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(io_failure(error));
  std::unique_ptr<Ledger> ledger(new Ledger(folder));
  // Kept until open returns, so that choosing the log, removing the others and the first look form
  // one step to other processes.
  auto held = ledger->hold(patience().watch_open);
  if (!held) return std::unexpected(held.error());
  ledger->changes_ = ChangeCount::open(folder / "changes");
  auto chosen = current(folder);
  if (!chosen) return std::unexpected(chosen.error());
  // `current` may have made a log or removed others.
  if (ledger->changes_) ledger->changes_->bump();
  std::lock_guard log_lock(ledger->log_mutex_);
  ledger->switch_to(std::move(chosen->file), chosen->number);
  if (auto looked = ledger->look(); !looked) return std::unexpected(looked.error());
  return ledger;
}

// Gives the lock, an empty optional where locks are unsupported, or an error. A wait goes on while
// the log changes between samples: with a watch of 100 ms, growth from 500 to 900 bytes earns
// another 100 ms, and a log still at 900 after that ends it with timed_out.
IoResult<std::optional<platform::FileLock>> Ledger::hold(std::chrono::milliseconds watch) {
  const auto began = std::chrono::steady_clock::now();
  std::optional<Sample> reference;
  auto sampled_at = began;
  for (;;) {
    auto got = platform::FileLock::try_take(lock_path(), platform::LockMode::Exclusive);
    if (got) return std::optional<platform::FileLock>(std::move(*got));
    if (locks_unsupported(got.error())) return std::optional<platform::FileLock>();
    if (got.error() != std::errc::resource_unavailable_try_again &&
        got.error() != std::errc::operation_would_block) {
      return std::unexpected(io_failure(got.error()));
    }
    const auto now = std::chrono::steady_clock::now();
    if (!reference) {
      // The first sample is taken after a failed try, so an uncontested lock costs no look at the
      // folder.
      reference = sample(folder_);
      sampled_at = now;
    } else if (now - sampled_at >= watch) {
      Sample fresh = sample(folder_);
      if (fresh == *reference || (!fresh.number && !reference->number)) {
        return std::unexpected(IoFailure::of(std::errc::timed_out));
      }
      reference = fresh;
      sampled_at = now;
    }
    // Caps the whole wait, even behind holders that keep making progress.
    if (now - began >= patience().total) return std::unexpected(IoFailure::of(std::errc::timed_out));
    std::this_thread::sleep_for(kRetry);
  }
}

// Leaves an empty index positioned behind the header; a look must follow to fill it. Remembered
// reads go too, since the same place in another file is another entry. The caller needs log_mutex_
// exclusively.
void Ledger::switch_to(platform::UniqueFd file, std::uint64_t number) {
  places_version_.fetch_add(1, std::memory_order_release);
  forget_reads();
  log_.file = std::move(file);
  log_.number = number;
  log_.next_path = log_path(folder_, number + 1).string();
  log_.position = kLogHeaderLen;
  log_.length = 0;
  log_.live = 0;
  log_.places.clear();
  log_.unsent.clear();
}

// Brings one entry into the index; entries must come in log order, as a later one replaces an
// earlier one of the same key.
void Ledger::apply(const Entry& entry, std::uint64_t offset, std::uint16_t length, const Check16& check) {
  if (entry.kind == 3) {
    auto found = log_.unsent.find(entry.key);
    // The note settles just the version it names. If A is being sent when B is kept under the same
    // key, the note for A carries A's check, finds B's, and B stays unsent.
    if (found != log_.unsent.end() && std::ranges::equal(found->second, entry.payload)) log_.unsent.erase(found);
    return;
  }
  // Offset 16 and length 100 pack to 16 * 65,536 + 100 = 1,048,676; sorting places therefore sorts
  // by offset.
  const std::uint64_t place = (offset << 16) | length;
  places_version_.fetch_add(1, std::memory_order_release);
  auto [it, fresh] = log_.places.try_emplace(short_key(entry.key), place);
  if (!fresh) {
    // The replaced entry's bytes stop counting as live, which is what in time makes the log worth
    // rewriting.
    const std::uint64_t old = (it->second & 0xFFFF) + kEntryOverhead;
    log_.live = log_.live > old ? log_.live - old : 0;
    it->second = place;
  }
  log_.live += length + kEntryOverhead;
  if (entry.kind == 2) {
    log_.unsent[entry.key] = check;
  } else {
    log_.unsent.erase(entry.key);
  }
}

// Reads from log_.position to the length measured at the start, in pieces of up to 1 MiB. The
// caller needs log_mutex_ exclusively, since both the index and the open file may change.
IoResult<void> Ledger::look() {
  auto found = newest(folder_);
  if (!found) return std::unexpected(found.error());
  if (*found && (*found)->number != log_.number) switch_to(std::move((*found)->file), (*found)->number);
  auto length = file_length(log_.file.get());
  if (!length) return std::unexpected(io_failure(platform::last_error()));
  log_.position = std::max(log_.position, kLogHeaderLen);
  std::uint64_t at = log_.position;
  int bad_spots = 0;
  Bytes8 piece;
  while (at < *length && bad_spots < kMostBadSpots) {
    piece.resize(std::min(kPieceLen, *length - at));
    if (std::error_code error = platform::read_exact_at(log_.file.get(), at, piece)) {
      return std::unexpected(io_failure(error));
    }
    // Tells an entry cut by the piece, which the next piece will show whole, from one cut by the
    // end of the file.
    const bool file_goes_on = at + piece.size() < *length;
    std::size_t i = 0;
    while (i < piece.size() && bad_spots < kMostBadSpots) {
      std::span<const std::uint8_t> rest(piece.data() + i, piece.size() - i);
      ParsedEntry parsed = parse_entry(rest);
      if (parsed.state == Parsed::Good) {
        const std::size_t total = parsed.length + kEntryOverhead;
        Entry entry{parsed.kind, cas::Hash32::from_span(rest.subspan<8, 32>()),
                    Bytes8(rest.begin() + 40, rest.begin() + 40 + parsed.length)};
        Check16 check;
        std::copy_n(rest.begin() + total - 16, 16, check.begin());
        apply(entry, at + i, parsed.length, check);
        i += total;
        // Moves past good entries alone, so a torn tail stays beyond it: the next look tries it
        // again, and the next append cuts it off.
        log_.position = at + i;
        continue;
      }
      // The next piece then starts at this entry.
      if (parsed.state == Parsed::Short && file_goes_on && rest.size() < kLongestEntry) break;
      ++bad_spots;
      // Starting one byte on ensures progress even if the bad spot itself begins with the magic.
      auto next = std::search(rest.begin() + 1, rest.end(), std::begin(kEntryMagic), std::end(kEntryMagic));
      i += static_cast<std::size_t>(next - rest.begin());
    }
    if (i == 0) break;  // no progress in this piece
    at += i;
  }
  // The full length is noted even if the tail was no entry, so that changed_elsewhere does not
  // report the same tail over and over.
  log_.length = *length;
  return {};
}

// The caller holds log_mutex_, shared or exclusive. An entry that cannot be read, or no longer
// passes its check, counts as absent.
std::optional<Bytes8> Ledger::read(const cas::Hash32& key) {
  auto found = log_.places.find(short_key(key));
  if (found == log_.places.end()) return std::nullopt;
  const std::uint64_t place = found->second;
  {
    // Readers share log_mutex_, so the remembered reads need a mutex of their own.
    std::shared_lock lock(read_mutex_);
    if (auto known = read_.find(place); known != read_.end()) {
      if (known->second.first != key) return std::nullopt;
      return known->second.second;
    }
  }
  const std::uint64_t offset = place >> 16;
  const std::size_t length = place & 0xFFFF;
  Bytes8 bytes(length + kEntryOverhead);
  if (platform::read_exact_at(log_.file.get(), offset, bytes)) return std::nullopt;
  ParsedEntry parsed = parse_entry(bytes);
  // The length must also match the place, or the payload copied below would not be the one that
  // was checked.
  if (parsed.state != Parsed::Good || parsed.kind == 3 || parsed.length != length) return std::nullopt;
  const cas::Hash32 named = cas::Hash32::from_span(std::span<const std::uint8_t>(bytes).subspan<8, 32>());
  Bytes8 payload(bytes.begin() + 40, bytes.begin() + 40 + length);
  // Remembered under the key found in the entry, even if it is not the one asked for, which spares
  // the next such question the disk.
  remember_read(place, named, payload);
  if (named != key) return std::nullopt;
  return payload;
}

void Ledger::remember_read(std::uint64_t place, const cas::Hash32& key, const Bytes8& payload) {
  std::lock_guard lock(read_mutex_);
  if (read_.size() >= kMostRemembered || read_bytes_ + payload.size() > kMostRememberedBytes) {
    read_.clear();
    read_bytes_ = 0;
  }
  // Two threads may have read the same place; the bytes are counted for the one that got in.
  if (read_.try_emplace(place, key, payload).second) read_bytes_ += payload.size();
}

void Ledger::forget_reads() {
  std::lock_guard lock(read_mutex_);
  read_.clear();
  read_bytes_ = 0;
}

// The next log's path is tested as well, because after a rewrite by another process the open
// descriptor still shows the old, removed file at its old length. A failed fstat counts as a
// change.
bool Ledger::changed_elsewhere() {
  auto length = file_length(log_.file.get());
  struct stat next {};
  return !length || *length != log_.length || ::stat(log_.next_path.c_str(), &next) == 0;
}

bool Ledger::seen_as_is() const {
  // The count is read before anything of the view: a write that bumps it
  // later is caught by the next question.
  return changes_ && changes_->now() == seen_count_.load(std::memory_order_acquire) &&
         steady_ns() - seen_at_.load(std::memory_order_relaxed) < kTrustCountNs;
}

void Ledger::catch_up() {
  // Count and time are taken before looking, so that a write during the look leaves an outdated
  // count behind and is followed up by the next question.
  const std::uint64_t count = changes_ ? changes_->now() : 0;
  const std::int64_t at = steady_ns();
  // A moved count is always followed up: only the log itself tells which
  // number is newest after rewrites by others.
  const bool moved = changes_ && count != seen_count_.load(std::memory_order_acquire);
  bool current = !moved && !changed_elsewhere();
  if (!current) {
    // Tried once without waiting, as log_mutex_ is held here and a writer may be busy. If it
    // fails, get answers from the view it has.
    auto shared = platform::FileLock::try_take(lock_path(), platform::LockMode::Shared);
    current = (shared || locks_unsupported(shared.error())) && look();
  }
  // A view that could not catch up is not trusted: the next question tries
  // again.
  if (!current) return;
  seen_count_.store(count, std::memory_order_release);
  seen_at_.store(at, std::memory_order_relaxed);
}

namespace {

// A thread's last reads of every ledger, by key: the records a server is
// asked for again and again are answered without a shared lock, whose
// count every thread would write.
struct KeptRead {
  // Serials start at 1, so an unused slot with 0 matches no ledger.
  std::uint64_t ledger = 0;
  std::uint64_t version = 0;
  cas::Hash32 key;
  std::optional<Bytes8> bytes;
};
constexpr std::size_t kKeptReads = 16;
thread_local std::array<KeptRead, kKeptReads> kept_reads;

// One slot for each remainder: a first byte of 42 gives 42 % 16 = 10, and a key landing there
// replaces the one before.
std::size_t kept_slot(const cas::Hash32& key) { return key.data()[0] % kKeptReads; }

std::atomic<std::uint64_t> ledgers_opened{0};

}  // namespace

// The serial is unique within the process, so reads kept for a ledger since closed cannot answer
// for a later one.
Ledger::Ledger(std::filesystem::path folder)
    : folder_(std::move(folder)), serial_(ledgers_opened.fetch_add(1, std::memory_order_relaxed) + 1) {}

// The outer optional is empty when nothing is kept for this key and version; an empty inner one
// means the key is known to have no record.
std::optional<std::optional<Bytes8>> Ledger::read_before(const cas::Hash32& key, std::uint64_t version) const {
  const KeptRead& kept = kept_reads[kept_slot(key)];
  if (kept.ledger != serial_ || kept.version != version || kept.key != key) return std::nullopt;
  return kept.bytes;
}

void Ledger::keep_read(const cas::Hash32& key, std::uint64_t version, const std::optional<Bytes8>& bytes) const {
  kept_reads[kept_slot(key)] = KeptRead{serial_, version, key, bytes};
}

// Tries the cheapest way first: the thread's own kept reads, then the index under a shared lock,
// and the exclusive lock only when the view may be out of date.
std::optional<Bytes8> Ledger::get(const cas::Hash32& key) {
  if (seen_as_is()) {
    // Read before the places, so that a change meanwhile leaves the read
    // kept under a version that no longer holds.
    const std::uint64_t version = places_version_.load(std::memory_order_acquire);
    if (auto before = read_before(key, version)) return std::move(*before);
    std::optional<Bytes8> bytes;
    {
      std::shared_lock log_lock(log_mutex_);
      bytes = read(key);
    }
    keep_read(key, version, bytes);
    return bytes;
  }
  {
    std::shared_lock log_lock(log_mutex_);
    // Without a count of changes, the file itself is asked every time.
    if (!changes_ && !changed_elsewhere()) return read(key);
  }
  std::lock_guard log_lock(log_mutex_);
  // Asked again, since another thread may have caught up while this one waited for the lock.
  if (!seen_as_is()) catch_up();
  return read(key);
}

// Counts the view as it stands, without looking for changes by others; unsent and log_number do
// the same.
std::size_t Ledger::len() {
  std::lock_guard log_lock(log_mutex_);
  return log_.places.size();
}

std::vector<cas::Hash32> Ledger::unsent() {
  std::lock_guard log_lock(log_mutex_);
  std::vector<cas::Hash32> keys;
  for (const auto& [key, check] : log_.unsent) keys.push_back(key);
  return keys;
}

std::uint64_t Ledger::log_number() {
  std::lock_guard log_lock(log_mutex_);
  return log_.number;
}

// Runs `build` after the look and under both locks, so what it reads cannot change before its
// entries are written. It may call read, but not get or another method that takes log_mutex_,
// which this thread already holds.
IoResult<void> Ledger::write_locked(const std::function<std::vector<Entry>()>& build) {
  std::lock_guard file_lock(lock_file_mutex_);
  auto held = hold(patience().watch_write);
  if (!held) return std::unexpected(held.error());
  // Taken after the wait for the folder's lock, so that readers are not stopped by a slow writer
  // elsewhere.
  std::lock_guard log_lock(log_mutex_);
  // If this is 41 and the bump finds 41, the view is current as of 42. If the bump finds 42,
  // someone else changed something, and the next get catches up.
  const std::uint64_t before = changes_ ? changes_->now() : 0;
  bool whole_view = false;
  IoResult<void> written = append_locked(build, whole_view);
  if (!changes_) return written;
  // Bumped whatever came of it: a failed write may still have cut the log.
  const std::uint64_t was = changes_->bump();
  // Nobody else writes while the folder's lock is held: when nobody bumped
  // in between either, this view is all the log there is.
  if (*held && whole_view && was == before) {
    seen_count_.store(was + 1, std::memory_order_release);
    seen_at_.store(steady_ns(), std::memory_order_relaxed);
  }
  return written;
}

IoResult<void> Ledger::append_locked(const std::function<std::vector<Entry>()>& build, bool& whole_view) {
  auto found = newest(folder_);
  if (!found) return std::unexpected(found.error());
  // With no usable log left in the folder, a new one is made before anything is appended.
  if (!*found) {
    auto made = current(folder_);
    if (!made) return std::unexpected(made.error());
    switch_to(std::move(made->file), made->number);
  }
  if (auto looked = look(); !looked) return std::unexpected(looked.error());
  std::vector<Entry> entries = build();
  // Nothing to write still leaves a view that is complete up to this moment.
  if (entries.empty()) {
    whole_view = true;
    return {};
  }
  // Cuts what lies behind the last good entry, so that the new entries do not follow torn bytes.
  if (log_.length > log_.position) {
    if (::ftruncate(log_.file.get(), static_cast<off_t>(log_.position)) != 0) {
      return std::unexpected(io_failure(platform::last_error()));
    }
  }
  Bytes8 buffer;
  std::vector<std::pair<std::uint64_t, Check16>> at;
  for (const Entry& entry : entries) {
    Bytes8 encoded = encode_entry(entry.kind, entry.key, entry.payload);
    Check16 check;
    std::copy_n(encoded.end() - 16, 16, check.begin());
    at.emplace_back(log_.position + buffer.size(), check);
    buffer.insert(buffer.end(), encoded.begin(), encoded.end());
  }
  const ssize_t wrote = ::pwrite(log_.file.get(), buffer.data(), buffer.size(), static_cast<off_t>(log_.position));
  // After a short write neither index nor position moves; whole entries that did reach the file
  // are picked up by the next look.
  if (wrote < 0 || static_cast<std::size_t>(wrote) != buffer.size()) {
    std::error_code error = wrote < 0 ? platform::last_error() : std::make_error_code(std::errc::no_space_on_device);
    return std::unexpected(io_failure(error));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    apply(entries[i], at[i].first, static_cast<std::uint16_t>(entries[i].payload.size()), at[i].second);
  }
  log_.position += buffer.size();
  // Keeps this ledger's own append from looking like a change made elsewhere.
  log_.length = log_.position;
  // A failed rewrite leaves the append in place; only which log others see
  // is then unsure.
  whole_view = !(log_.position > kCompactAbove && log_.live < log_.position / 2) || rewrite().has_value();
  return {};
}

IoResult<void> Ledger::keep(std::span<const Keep> keeps) {
  // Lengths are checked before anything is written, so one oversized record refuses the whole
  // batch.
  for (const Keep& keep : keeps) {
    if (keep.bytes.size() > kMaxPayload) {
      return std::unexpected(IoFailure::of(std::errc::invalid_argument, "a record is longer than any can be"));
    }
  }
  return write_locked([&] {
    std::vector<Entry> entries;
    for (const Keep& keep : keeps) {
      // The condition is tested against the log as just looked at, under the folder's lock, which
      // makes this a compare and replace. Keeps of the same batch do not see each other, as
      // entries are applied after all are built.
      if (keep.expect != Keep::Expect::Any) {
        std::optional<Bytes8> now = read(keep.key);
        // An unmet condition skips the record without an error.
        if (keep.expect == Keep::Expect::Nothing && now) continue;
        if (keep.expect == Keep::Expect::Bytes && (!now || *now != keep.expected)) continue;
      }
      entries.push_back({static_cast<std::uint8_t>(keep.send ? 2 : 1), keep.key, keep.bytes});
    }
    return entries;
  });
}

IoResult<void> Ledger::sent(std::span<const std::pair<cas::Hash32, Bytes8>> records) {
  return write_locked([&] {
    std::vector<Entry> entries;
    for (const auto& [key, bytes] : records) {
      if (bytes.size() > kMaxPayload) continue;
      // The kind 2 entry is built again just for its check, which covers kind, key and payload and
      // so matches in apply only if these very bytes are still the unsent ones.
      Bytes8 kept_entry = encode_entry(2, key, bytes);
      entries.push_back({3, key, Bytes8(kept_entry.end() - 16, kept_entry.end())});
    }
    return entries;
  });
}

// Copies the entries the index still points to into the next log and moves over to it. This runs
// above 1 MiB when less than half is live: at 3,000,000 bytes, 1,400,000 live bytes bring a
// rewrite and 1,600,000 do not. The old log goes last, so a failure before that leaves it in use.
IoResult<void> Ledger::rewrite() {
  std::vector<std::uint64_t> places;
  for (const auto& [prefix, place] : log_.places) places.push_back(place);
  // Keeps the records in the order of the old log and reads it front to back.
  std::ranges::sort(places);
  Bytes8 entries;
  for (std::uint64_t place : places) {
    const std::uint64_t offset = place >> 16;
    const std::size_t length = place & 0xFFFF;
    Bytes8 bytes(length + kEntryOverhead);
    // An entry that cannot be read or fails its check is left out instead of stopping the rewrite.
    if (platform::read_exact_at(log_.file.get(), offset, bytes)) continue;
    ParsedEntry parsed = parse_entry(bytes);
    if (parsed.state != Parsed::Good || parsed.kind == 3) continue;
    const cas::Hash32 key = cas::Hash32::from_span(std::span<const std::uint8_t>(bytes).subspan<8, 32>());
    // Sent notes are not copied; their effect lives on in kind 1. An unsent record is encoded as
    // kind 2 again and gets the same check, so a note still to come will match it.
    const bool unsent = log_.unsent.contains(key);
    Bytes8 again = encode_entry(unsent ? 2 : 1, key, std::span(bytes).subspan(40, length));
    entries.insert(entries.end(), again.begin(), again.end());
  }
  const std::uint64_t next = log_.number + 1;
  if (auto written = write_log_file(folder_, next, entries); !written) return written;
  auto opened = open_log(log_path(folder_, next));
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::unexpected(IoFailure::of(std::errc::invalid_argument, "this is not a log of records"));
  // Saved first, because switch_to overwrites the number.
  const std::uint64_t old = log_.number;
  switch_to(std::move(**opened), next);
  ::unlink(log_path(folder_, old).c_str());
  // Fills the index that switch_to emptied, with the places of the new file.
  return look();
}

}  // namespace tarnel::ddc
