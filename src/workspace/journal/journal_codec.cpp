/*
 * Writes a journal as bytes closed by a hash, and reads such bytes back. Both ways of decoding
 * pass check_head_fields first, since the later steps index the head and cut off the check without
 * looking at the length again. decode_checked then runs the hash and read_records, side by side
 * for a large journal, and gives out the records only if the hash agrees. One shared buffer goes
 * through every step, as the file table refers to it.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "platform/cpu.h"
#include "platform/try.h"
#include "text/text.h"
#include "workspace/bytes.h"
#include "workspace/journal/journal.h"
#include "workspace/journal/file_records.h"
#include "workspace/journal/journal_format.h"
#include "workspace/journal/spread_hash.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

namespace le = platform::le;
using namespace format;

constexpr const char* kCutShort = kCutShortPhrase;
// Below this length the check is taken on the reading thread.
constexpr std::size_t kLeastCheckBeside = 1 << 20;
constexpr unsigned kMaxReadingThreads = 8;

std::unexpected<WorkspaceError> damaged(const char* phrase) {
  return std::unexpected(WorkspaceError::damaged(phrase));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The cast keeps only the low 16 bits of the length, so the text must not exceed 65,535 bytes;
// add_lock holds lock targets to that.
void append_text(platform::Bytes& out, std::string_view text) {
  le::append16(out, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// The text returned is a view of the input, valid only as long as those bytes are.
WorkspaceResult<std::string_view> read_text(Bytes& in) {
  auto length = TARNEL_TRY(in.array<2>());
  auto text = TARNEL_TRY(in.take(le::load16(length.data())));
  return as_text(text);
}

// The head's faults, in the order the whole-file length lets each field be
// looked at; all but the check, which comes last.
WorkspaceResult<void> check_head_fields(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxJournalLen) return damaged("a journal is longer than any can be");
  // Each such length is the end of the field plus the 32 bytes of the check: 4 + 32 = 36 for the
  // magic, 6 + 32 = 38 for the version.
  if (bytes.size() < kLenForMagic) return damaged(kCutShort);
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return damaged("this is not a journal");
  if (bytes.size() < kLenForVersion) return damaged(kCutShort);
  if (le::load16(&bytes[4]) != kVersion)
    return damaged("a journal is of a version this Tarnel cannot read");
  if (bytes.size() < kLenForSettings) return damaged(kCutShort);
  if (le::load16(&bytes[6]) > kMaxSettings)
    return damaged("a journal has settings this Tarnel does not know");
  if (bytes.size() < kEmptyLen) return damaged(kCutShort);
  // Cannot wrap below zero, as shorter files were refused just above.
  const std::uint64_t records_len = bytes.size() - kEmptyLen;
  // Worked in 64 bits, since two 32-bit counts times their record sizes can pass 32 bits. One lock
  // and two files need 3 + 148 = 151 bytes, so a file of under 231 bytes is refused before a count
  // is used to read records.
  const std::uint64_t least = kMinLockRecordLen * std::uint64_t{le::load32(&bytes[40])} +
                              kMinFileRecordLen * std::uint64_t{le::load32(&bytes[44])};
  if (records_len < least) return damaged("a journal's counts do not match its length");
  return {};
}

bool check_matches(std::span<const std::uint8_t> bytes, unsigned threads) {
  const std::size_t checked_len = bytes.size() - kCheckLen;
  // Must equal the domain_hash that encode writes, whatever the number of threads, or good
  // journals would be refused.
  const cas::Hash32 check = spread_domain_hash(kJournalContext, bytes.first(checked_len), threads);
  return cas::same_id(check, cas::Hash32::from_span(bytes.subspan(checked_len).first<kCheckLen>()));
}

bool is_lock_target(std::string_view text) {
  return text::is_utf8(text) && is_game_path(text.substr(0, text.find('#')));
}

// How many threads reading a journal may take: the check, and then the
// file records, are shared out among them when the journal is large.
unsigned reading_threads() {
  return std::min(platform::usable_processors(), kMaxReadingThreads);
}

}  // namespace

// Both containers iterate in byte order, which gives the record order the format asks for and the
// same bytes for the same contents.
platform::Bytes Journal::encode() const {
  platform::Bytes out(kMagic.begin(), kMagic.end());
  le::append16(out, kVersion);
  le::append16(out, settings_);
  out.insert(out.end(), base_.bytes.begin(), base_.bytes.end());
  le::append32(out, static_cast<std::uint32_t>(locks_.size()));
  le::append32(out, static_cast<std::uint32_t>(files_.size()));
  for (const std::string& lock : locks_) append_text(out, lock);
  for (const auto& [path, entry] : files_) {
    append_text(out, path);
    le::append8(out, entry.mark);
    le::append64(out, entry.stamp.inode);
    // The cast keeps the bits of a time before 1970: -1 is written as eight 0xFF bytes.
    le::append64(out, static_cast<std::uint64_t>(entry.stamp.modified_ns));
    le::append64(out, entry.stamp.size);
    const platform::Bytes spec = entry.spec.to_bytes();
    // The length has a single byte, so a spec form must stay within 255 bytes.
    le::append8(out, static_cast<std::uint8_t>(spec.size()));
    out.insert(out.end(), spec.begin(), spec.end());
  }
  // Taken before the check itself is appended, so it covers exactly the bytes that the reader
  // hashes again.
  const cas::Hash32 check = cas::blake3::domain_hash(kJournalContext, out);
  out.insert(out.end(), check.bytes.begin(), check.bytes.end());
  return out;
}

WorkspaceResult<Journal> Journal::decode(const std::filesystem::path& folder,
                                         std::span<const std::uint8_t> bytes) {
  TARNEL_TRY(check_head_fields(bytes));
  // The files' paths are kept as views of the bytes: copied once, whole, after
  // the head has shown their length to be one a journal can have.
  return decode_checked(folder, std::make_shared<const platform::Bytes>(bytes.begin(), bytes.end()));
}

WorkspaceResult<Journal> Journal::decode_kept(const std::filesystem::path& folder,
                                              std::shared_ptr<const platform::Bytes> bytes) {
  TARNEL_TRY(check_head_fields(*bytes));
  return decode_checked(folder, std::move(bytes));
}

// The check is taken beside the reading of the records, which is safe on
// any bytes; a check that does not match is the fault named, whatever the
// records hold.
WorkspaceResult<Journal> Journal::decode_checked(const std::filesystem::path& folder,
                                                 std::shared_ptr<const platform::Bytes> kept) {
  const std::span<const std::uint8_t> bytes(*kept);
  const unsigned threads = reading_threads();
  bool matches = false;
  // A placeholder, replaced inside the block; it is declared out here so that the result outlives
  // the checking thread.
  WorkspaceResult<Journal> read = std::unexpected(WorkspaceError::damaged(kCutShort));
  {
    // Leaving this block joins the thread, which makes it sound to read matches afterwards and
    // keeps the captured references alive while it runs.
    std::optional<std::jthread> checking;
    if (threads > 1 && bytes.size() >= kLeastCheckBeside) {
      try {
        // The threads are split between the two jobs: of 8, the hash gets 4 and the records 4; of
        // 3, they get 1 and 2.
        checking.emplace([&] { matches = check_matches(bytes, threads / 2); });
      } catch (const std::system_error&) {
        // No thread could be started, so checking stays empty and the hash is taken on this thread
        // below.
        checking.reset();
      }
    }
    // Here the hash finishes before the records begin, so these may then use all the threads.
    if (!checking) matches = check_matches(bytes, 1);
    read = read_records(folder, kept, checking ? threads - threads / 2 : threads);
  }
  if (!matches) return damaged("a journal's bytes do not match its check");
  return read;
}

WorkspaceResult<Journal> Journal::read_records(const std::filesystem::path& folder,
                                               const std::shared_ptr<const platform::Bytes>& kept,
                                               unsigned threads) {
  const std::span<const std::uint8_t> bytes(*kept);
  Journal journal(folder, cas::Hash32::from_span(bytes.subspan(8).first<32>()));
  journal.settings_ = le::load16(&bytes[6]);
  const std::uint32_t lock_count = le::load32(&bytes[40]);
  const std::uint32_t file_count = le::load32(&bytes[44]);

  // Leaves out the 48-byte head and the 32-byte check; for an 80-byte journal nothing remains.
  Bytes in(bytes.subspan(kHeadLen, bytes.size() - kEmptyLen), kCutShort);
  for (std::uint32_t i = 0; i < lock_count; ++i) {
    const std::string_view lock = TARNEL_TRY(read_text(in));
    if (!is_lock_target(lock)) return damaged("a journal holds a lock on something that is not a path");
    // The set copies the lock's text, unlike the file paths, and a failed insertion reveals the
    // repeat.
    if (!journal.locks_.emplace(lock).second) return damaged("a journal holds the same lock twice");
  }
  // The files start where the last lock ended; the shared buffer goes along so that the table can
  // keep it alive for its views.
  journal.files_ = TARNEL_TRY(read_file_records(kept, in.rest(), file_count, threads));
  return journal;
}

}  // namespace tarnel::workspace::journal
