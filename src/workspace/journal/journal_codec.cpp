#include <algorithm>
#include <string>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "platform/try.h"
#include "text/text.h"
#include "workspace/bytes.h"
#include "workspace/journal/journal.h"
#include "workspace/journal/journal_format.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

namespace le = platform::le;
using namespace format;

constexpr const char* kCutShort = "a journal is cut short";

std::unexpected<WorkspaceError> damaged(const char* phrase) {
  return std::unexpected(WorkspaceError::damaged(phrase));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void append_text(platform::Bytes& out, std::string_view text) {
  le::append16(out, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

WorkspaceResult<std::string_view> read_text(Bytes& in) {
  auto length = TARNEL_TRY(in.array<2>());
  auto text = TARNEL_TRY(in.take(le::load16(length.data())));
  return as_text(text);
}

// The head's faults, in the order the whole-file length lets each field be
// looked at.
WorkspaceResult<void> check_head(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxJournalLen) return damaged("a journal is longer than any can be");
  if (bytes.size() < kLenForMagic) return damaged(kCutShort);
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return damaged("this is not a journal");
  if (bytes.size() < kLenForVersion) return damaged(kCutShort);
  if (le::load16(&bytes[4]) != kVersion)
    return damaged("a journal is of a version this Tarnel cannot read");
  if (bytes.size() < kLenForSettings) return damaged(kCutShort);
  if (le::load16(&bytes[6]) > kMaxSettings)
    return damaged("a journal has settings this Tarnel does not know");
  if (bytes.size() < kEmptyLen) return damaged(kCutShort);
  const std::uint64_t records_len = bytes.size() - kEmptyLen;
  const std::uint64_t least = kMinLockRecordLen * std::uint64_t{le::load32(&bytes[40])} +
                              kMinFileRecordLen * std::uint64_t{le::load32(&bytes[44])};
  if (records_len < least) return damaged("a journal's counts do not match its length");
  const std::size_t checked_len = bytes.size() - kCheckLen;
  const cas::Hash32 check = cas::blake3::domain_hash(kJournalContext, bytes.first(checked_len));
  if (!cas::same_id(check, cas::Hash32::from_span(bytes.subspan(checked_len).first<kCheckLen>())))
    return damaged("a journal's bytes do not match its check");
  return {};
}

bool is_lock_target(std::string_view text) {
  return text::is_utf8(text) && is_game_path(text.substr(0, text.find('#')));
}

WorkspaceResult<Entry> read_entry(Bytes& in) {
  Entry entry;
  entry.mark = TARNEL_TRY(in.array<1>())[0];
  if (entry.mark > kMaxMark) return damaged("a journal marks a file in a way this Tarnel does not know");
  auto stamp = TARNEL_TRY(in.take(kStampLen));
  entry.stamp.inode = le::load64(stamp.data());
  entry.stamp.modified_ns = static_cast<std::int64_t>(le::load64(stamp.data() + 8));
  entry.stamp.size = le::load64(stamp.data() + 16);
  const std::uint8_t spec_len = TARNEL_TRY(in.array<1>())[0];
  auto spec = cas::FileSpec::from_bytes(TARNEL_TRY(in.take(spec_len)));
  if (!spec) return damaged("a journal holds something that is not a file");
  entry.spec = *spec;
  return entry;
}

}  // namespace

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
    le::append64(out, static_cast<std::uint64_t>(entry.stamp.modified_ns));
    le::append64(out, entry.stamp.size);
    const platform::Bytes spec = entry.spec.to_bytes();
    le::append8(out, static_cast<std::uint8_t>(spec.size()));
    out.insert(out.end(), spec.begin(), spec.end());
  }
  const cas::Hash32 check = cas::blake3::domain_hash(kJournalContext, out);
  out.insert(out.end(), check.bytes.begin(), check.bytes.end());
  return out;
}

WorkspaceResult<Journal> Journal::decode(const std::filesystem::path& folder,
                                         std::span<const std::uint8_t> bytes) {
  TARNEL_TRY(check_head(bytes));
  Journal journal(folder, cas::Hash32::from_span(bytes.subspan(8).first<32>()));
  journal.settings_ = le::load16(&bytes[6]);
  const std::uint32_t lock_count = le::load32(&bytes[40]);
  const std::uint32_t file_count = le::load32(&bytes[44]);

  Bytes in(bytes.subspan(kHeadLen, bytes.size() - kEmptyLen), kCutShort);
  for (std::uint32_t i = 0; i < lock_count; ++i) {
    const std::string_view lock = TARNEL_TRY(read_text(in));
    if (!is_lock_target(lock)) return damaged("a journal holds a lock on something that is not a path");
    if (!journal.locks_.emplace(lock).second) return damaged("a journal holds the same lock twice");
  }
  // Files come in ascending order, so each goes after the last one: a map
  // given its end as the hint takes that in constant time.
  Files& files = journal.files_;
  for (std::uint32_t i = 0; i < file_count; ++i) {
    const std::string_view path = TARNEL_TRY(read_text(in));
    if (!is_game_path(path)) return damaged("a journal lists a path no file can have");
    if (!files.empty() && files.rbegin()->first >= path)
      return damaged("a journal's files are not in order");
    Entry entry = TARNEL_TRY(read_entry(in));
    files.emplace_hint(files.end(), path, entry);
  }
  if (!in.empty()) return damaged("a journal has bytes after its last file");
  return journal;
}

}  // namespace tarnel::workspace::journal
