/*
 * Turns the overlaps between a teammate's work and the user's files, and the entries of a clash,
 * into sentences looked up by message key. Each overlap is first sorted into one of three kinds,
 * which picks the key and decides whether a line is flagged. One function does this for a single
 * work, and the team-wide one calls it for each work and keeps the flagged lines.
 */
#include "app/window/overlap.h"

#include <array>
#include <string_view>

#include "app/messages/messages.h"
#include "app/words/words.h"

namespace tarnel::app::window {

using messages::word;

namespace {

// The values index both kWords and the path lists, and their order is the order of the sentences,
// so all three must change together.
enum Kind { kSameLines, kStuck, kGentle };
constexpr std::array<std::string_view, 3> kWords = {"same_lines", "stuck", "gentle"};

// Whether two changes to one file combine is known only when they meet.
Kind kind_of(const verbs::Overlap& overlap) {
  // The uncombinable flag counts only in a clash; without one the overlap stays gentle.
  if (!overlap.clash) return kGentle;
  return overlap.uncombinable ? kStuck : kSameLines;
}

}  // namespace

std::vector<Worded> overlap_lines(const verbs::TeamWork& work, bool named) {
  std::array<std::vector<std::string>, 3> paths;
  for (const auto& overlap : work.overlaps) paths[kind_of(overlap)].push_back(overlap.path);
  std::vector<Worded> lines;
  // With a.txt gentle and b.png stuck, this gives a flagged line for b.png, then an unflagged one
  // for a.txt.
  for (int kind = kSameLines; kind <= kGentle; ++kind) {
    if (paths[kind].empty()) continue;
    const std::string files = words::file_list(paths[kind], 4);
    const std::string_view stem = kWords[kind];
    std::string sentence = named ? word("overlap.named_" + std::string(stem),
                                        {{"who", work.author}, {"files", files}, {"work", work.title}})
                                 : word("overlap." + std::string(stem), {{"files", files}});
    lines.emplace_back(kind != kGentle, std::move(sentence));
  }
  return lines;
}

std::vector<std::string> clash_lines(const std::vector<verbs::TeamWork>& team) {
  std::vector<std::string> out;
  for (const auto& work : team) {
    for (auto& [flagged, sentence] : overlap_lines(work, true)) {
      if (flagged) out.push_back(std::move(sentence));
    }
  }
  return out;
}

std::vector<Shared> shared_with_theirs(const std::vector<verbs::Overlap>& overlaps) {
  std::vector<Shared> rows;
  rows.reserve(overlaps.size());
  for (const auto& overlap : overlaps) {
    rows.push_back({overlap.path, word("overlap.your_" + std::string(kWords[kind_of(overlap)])), overlap.clash});
  }
  return rows;
}

std::string clash_text(const ConflictEntry& entry) {
  switch (entry.kind) {
    case ClashKind::SameLines: return word("clash.text");
    case ClashKind::Uncombinable: return word("clash.binary");
    case ClashKind::SameParts: return word("clash.scene");
    case ClashKind::DeletedHere: return word("clash.deleted_by_me");
    case ClashKind::DeletedThere: return word("clash.deleted_by_them");
  }
  return word("clash.text");
}

std::vector<std::string> all_clash_paths(const std::vector<ConflictEntry>& clashes) {
  std::vector<std::string> paths;
  if (clashes.size() < 2) return paths;
  for (const auto& clash : clashes) paths.push_back(clash.path);
  return paths;
}

}  // namespace tarnel::app::window
