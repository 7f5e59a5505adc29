/*
 * Turns git's NUL-separated output into values in two steps: the text is first cut into records,
 * then a reader takes the records one by one. Unmerged index records are parsed singly and
 * gathered by path, so the several stages of one path end up in one entry. Status records are read
 * by byte position, and one record may use up the next one too.
 */
#include "git/records.h"

#include <charconv>

namespace tarnel::git {
namespace {

// UTF-8 bytes after the first of a character have the form 10xxxxxx: 0xA9 masks to 0x80, while an
// ASCII letter does not.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The stage field: an unsigned 8-bit decimal number, a leading "+"
// accepted, and anything after a further blank ignored.
std::optional<unsigned> read_stage(std::string_view field) {
  if (std::size_t blank = field.find(' '); blank != std::string_view::npos) {
    field = field.substr(0, blank);
  }
  // std::from_chars takes no plus sign, so it is removed first; "+" alone is then empty and
  // refused.
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Parsing stops at the first non-digit, so the end check is what refuses "2x"; 256 parses but is
  // over the limit.
  if (error != std::errc() || end != field.data() + field.size() || value > 255) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    std::size_t nul = text.find('\0');
    std::string_view piece = text.substr(0, nul);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return pieces;
}

std::optional<Stages> Unmerged::get(std::string_view path) const {
  auto found = index_.find(std::string(path));
  if (found == index_.end()) return std::nullopt;
  return entries_[found->second].second;
}

std::vector<std::string> Unmerged::files() const {
  std::vector<std::string> paths;
  paths.reserve(entries_.size());
  for (const auto& entry : entries_) paths.push_back(entry.first);
  return paths;
}

void Unmerged::add(std::string_view path, unsigned stage) {
  // The size is taken before the append, so it is the place the new entry will get. A path already
  // known keeps its place and gains the stage: stages 2 and 3 give bits 4 | 8 = 12.
  auto [found, added] = index_.try_emplace(std::string(path), entries_.size());
  if (added) entries_.emplace_back(std::string(path), Stages{});
  entries_[found->second].second.add(stage);
}

std::optional<UnmergedRecord> read_unmerged_record(std::string_view record) {
  std::size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  // Only the first tab divides the record, so later tabs stay in the path.
  std::string_view head = record.substr(0, tab);
  std::size_t first = head.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = head.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::optional<unsigned> stage = read_stage(head.substr(second + 1));
  if (!stage) return std::nullopt;
  return UnmergedRecord{std::string(head.substr(0, first)),
                        std::string(head.substr(first + 1, second - first - 1)), *stage,
                        std::string(record.substr(tab + 1))};
}

Unmerged read_unmerged(const std::vector<std::string>& records) {
  Unmerged unmerged;
  for (std::string_view record : records) {
    if (auto read = read_unmerged_record(record)) unmerged.add(read->path, read->stage);
  }
  return unmerged;
}

std::vector<StatusEntry> read_status_entries(const std::vector<std::string>& records) {
  std::vector<StatusEntry> entries;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string_view record = records[i];
    StatusEntry entry;
    // The letters and the path are cut at byte positions, but never inside
    // a character: a record too odd for that keeps short fields.
    bool letters_whole = record.size() >= 3 && !is_continuation_byte(record[2]);
    entry.code = std::string(letters_whole ? record.substr(0, 2) : record);
    if (record.size() >= 4 && !is_continuation_byte(record[3])) entry.path = record.substr(3);
    entry.untracked = entry.code == "??";
    // Worked out before the move below, which leaves entry.code unspecified.
    bool renamed = !entry.code.empty() && (entry.code[0] == 'R' || entry.code[0] == 'C');
    entries.push_back(std::move(entry));
    if (renamed && i + 1 < records.size()) ++i;
  }
  return entries;
}

}  // namespace tarnel::git
