#include "workspace/journal/file_records.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "platform/spread.h"
#include "platform/try.h"
#include "workspace/bytes.h"
#include "workspace/journal/journal_format.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

namespace le = platform::le;
using namespace format;

// Fewer records than this a thread are read on fewer threads.
constexpr std::size_t kLeastRecordsPerThread = 16384;

constexpr const char* kNotAPath = "a journal lists a path no file can have";
constexpr const char* kNotInOrder = "a journal's files are not in order";
constexpr const char* kUnknownMark = "a journal marks a file in a way this Tarnel does not know";
constexpr const char* kNotAFile = "a journal holds something that is not a file";

std::unexpected<WorkspaceError> damaged(const char* phrase) {
  return std::unexpected(WorkspaceError::damaged(phrase));
}

// Most paths are plain ASCII, no part beginning with "." or holding "~":
// such a path is a game path whenever no part is empty, which one pass over
// its bytes tells. Every other path is left to the full rules.
bool plainly_game_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathLen) return false;
  bool part_begins = true;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte >= 0x80 || c == '\\' || c == '~') return false;
    if (part_begins && (c == '.' || c == '/')) return false;
    part_begins = c == '/';
  }
  return !part_begins;
}

bool is_file_path(std::string_view path) {
  return plainly_game_path(path) || is_game_path(path);
}

std::string_view path_at(std::span<const std::uint8_t> records, std::uint32_t start) {
  return {reinterpret_cast<const char*>(records.data()) + start + 2, le::load16(records.data() + start)};
}

// Where each record begins, as far as records lie whole in the bytes by
// their lengths alone; one more offset marks the end of the last of them.
std::vector<std::uint32_t> record_starts(std::span<const std::uint8_t> records, std::uint32_t count) {
  std::vector<std::uint32_t> starts;
  starts.reserve(std::size_t{count} + 1);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t rest = records.size() - at;
    if (rest < 2) break;
    const std::size_t path_len = le::load16(records.data() + at);
    const std::size_t fixed = 2 + path_len + 1 + kStampLen + 1;
    if (rest < fixed) break;
    const std::size_t whole = fixed + records[at + fixed - 1];
    if (rest < whole) break;
    starts.push_back(static_cast<std::uint32_t>(at));
    at += whole;
  }
  starts.push_back(static_cast<std::uint32_t>(at));
  return starts;
}

struct Fault {
  std::size_t record;
  const char* phrase;
};

// Checks and makes the whole records [first, last); the first fault among
// them, if any.
std::optional<Fault> make_records(std::span<const std::uint8_t> records,
                                  const std::vector<std::uint32_t>& starts, std::size_t first,
                                  std::size_t last, FileTable::Builder& table) {
  for (std::size_t i = first; i < last; ++i) {
    const std::uint32_t start = starts[i];
    const std::string_view path = path_at(records, start);
    if (!is_file_path(path)) return Fault{i, kNotAPath};
    if (i > 0 && path_at(records, starts[i - 1]) >= path) return Fault{i, kNotInOrder};
    const std::uint8_t* at = records.data() + start + 2 + path.size();
    Entry entry;
    entry.mark = at[0];
    if (entry.mark > kMaxMark) return Fault{i, kUnknownMark};
    entry.stamp.inode = le::load64(at + 1);
    entry.stamp.modified_ns = static_cast<std::int64_t>(le::load64(at + 9));
    entry.stamp.size = le::load64(at + 17);
    auto spec = cas::FileSpec::from_bytes(std::span(at + 1 + kStampLen + 1, at[1 + kStampLen]));
    if (!spec) return Fault{i, kNotAFile};
    entry.spec = *spec;
    table.put(i, path, entry);
  }
  return std::nullopt;
}

// Makes the whole records on up to `threads` threads, each a run of them;
// the fault of the earliest record.
std::optional<Fault> make_all(std::span<const std::uint8_t> records, const std::vector<std::uint32_t>& starts,
                              std::size_t whole, unsigned threads, FileTable::Builder& table) {
  const std::size_t pieces =
      std::clamp<std::size_t>(whole / kLeastRecordsPerThread, 1, std::max(threads, 1u));
  const std::size_t per_piece = (whole + pieces - 1) / pieces;
  std::vector<std::optional<Fault>> faults(pieces);
  platform::spread(
      pieces,
      [&](std::size_t piece) {
        faults[piece] = make_records(records, starts, piece * per_piece,
                                     std::min(whole, (piece + 1) * per_piece), table);
      },
      1);
  for (const auto& fault : faults)
    if (fault) return fault;
  return std::nullopt;
}

// The fault of the first record that does not lie whole in the bytes, read
// field by field as a record is, so that a fault met before the bytes run
// out is the one named.
WorkspaceError fault_of_cut_record(std::span<const std::uint8_t> records, const std::vector<std::uint32_t>& starts,
                                   std::size_t record) {
  Bytes in(records.subspan(starts[record]), kCutShortPhrase);
  auto failed = [&]() -> WorkspaceResult<void> {
    auto length = TARNEL_TRY(in.array<2>());
    const auto text = TARNEL_TRY(in.take(le::load16(length.data())));
    const std::string_view path(reinterpret_cast<const char*>(text.data()), text.size());
    if (!is_file_path(path)) return damaged(kNotAPath);
    if (record > 0 && path_at(records, starts[record - 1]) >= path) return damaged(kNotInOrder);
    const std::uint8_t mark = TARNEL_TRY(in.array<1>())[0];
    if (mark > kMaxMark) return damaged(kUnknownMark);
    TARNEL_TRY(in.take(kStampLen));
    const std::uint8_t spec_len = TARNEL_TRY(in.array<1>())[0];
    TARNEL_TRY(in.take(spec_len));
    return {};
  }();
  // A record that does not lie whole runs out somewhere.
  return failed ? WorkspaceError::damaged(kCutShortPhrase) : failed.error();
}

}  // namespace

WorkspaceResult<FileTable> read_file_records(std::shared_ptr<const void> owner,
                                             std::span<const std::uint8_t> records, std::uint32_t count,
                                             unsigned threads) {
  const std::vector<std::uint32_t> starts = record_starts(records, count);
  const std::size_t whole = starts.size() - 1;
  FileTable::Builder table(std::move(owner), whole);
  if (auto fault = make_all(records, starts, whole, threads, table)) return damaged(fault->phrase);
  if (whole < count) return std::unexpected(fault_of_cut_record(records, starts, whole));
  if (starts.back() != records.size()) return damaged("a journal has bytes after its last file");
  return std::move(table).finish(whole);
}

}  // namespace tarnel::workspace::journal
