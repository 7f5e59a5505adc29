/*
 * Recognises failures that come from this computer running out of something and retells them in
 * plain words. The evidence may be a text, an error code or the state of the disks, and each of
 * the three lookups reduces it to a Shortage or to nothing. shortage_error turns a Shortage into a
 * message, a hint and shortened details. told_plainly joins the text lookup to that step and hands
 * back unchanged the errors it should not reword.
 */
#include "verbs/shortage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <unistd.h>

#include "context/context.h"
#include "platform/volume_room.h"
#include "text/text.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;

// How many lines of the system's words the details keep.
constexpr std::size_t kDetailLines = 4;

// Below this much room a write that failed without a reason is taken for
// one that found the disk full.
constexpr std::uint64_t kNearlyFull = 1'048'576;

struct Phrase {
  // The search lowers only the text it looks through, so a capital letter here would never match.
  std::string_view words;  // lower case
  Shortage shortage;
};

// strerror's words as C libraries and Go spell them, and what tools say
// around them when they keep the error number to themselves.
constexpr std::array kPhrases = {
    Phrase{"no space left on device", Shortage::Room},
    Phrase{"disk quota exceeded", Shortage::Room},
    Phrase{"file too large", Shortage::Room},
    Phrase{"out of diskspace", Shortage::Room},
    Phrase{"read-only file system", Shortage::ReadOnly},
    Phrase{"too many open files", Shortage::OpenFiles},
    Phrase{"cannot allocate memory", Shortage::Memory},
    Phrase{"out of memory", Shortage::Memory},
};

// Also false for a folder that does not exist, since access fails for that too.
bool can_write(const fs::path& folder) {
  return ::access(folder.c_str(), W_OK) == 0;
}

// Needs at least one folder, and returns a reference into the caller's span. Folders whose room
// cannot be read are passed over, and a tie keeps the earlier one. With 900 bytes free, unknown
// and 300 free, the third is named; when none can be read, the first is.
const fs::path& fullest(std::span<const fs::path> folders) {
  const fs::path* found = &folders.front();
  std::uint64_t least = UINT64_MAX;
  for (const fs::path& folder : folders) {
    std::optional<std::uint64_t> room = platform::free_bytes(folder);
    if (room && *room < least) {
      least = *room;
      found = &folder;
    }
  }
  return *found;
}

// Makes two rounds, so that a folder on a read-only volume is named ahead of one that merely
// denies access, even if the latter comes earlier in the list. Like fullest, it needs a folder to
// fall back on.
const fs::path& unwritable(std::span<const fs::path> folders) {
  for (const fs::path& folder : folders) {
    if (platform::on_read_only_volume(folder)) return folder;
  }
  for (const fs::path& folder : folders) {
    if (!can_write(folder)) return folder;
  }
  return folders.front();
}

// The lines that name the shortage, else the first few: a tool that dies
// of it may print a long trace after the one line that matters.
std::string few_lines(std::string_view text) {
  text = text::trim(text);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // The last line has no newline after it. substr has then taken all that was left, and emptying
    // the text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  // Of ten lines where only the seventh names a shortage, that one alone is kept. Of six lines
  // where none does, the first four are. In both cases the closing ellipsis shows that lines were
  // dropped.
  std::vector<std::string_view> kept;
  for (std::string_view line : lines) {
    if (kept.size() < kDetailLines && shortage_in(line)) kept.push_back(line);
  }
  if (kept.empty())
    kept.assign(lines.begin(), lines.begin() + std::min(lines.size(), kDetailLines));
  std::string out;
  for (std::string_view line : kept)
    out += (out.empty() ? "" : "\n") + std::string(text::trim(line));
  return kept.size() < lines.size() ? out + "\n\u2026" : out;
}

std::string quoted(const fs::path& folder) {
  return "\"" + folder.string() + "\"";
}

}  // namespace

// The order of the table decides when a text holds several phrases: one with both "out of memory"
// and "no space left on device" gives Room, wherever each stands.
std::optional<Shortage> shortage_in(std::string_view text) {
  std::string lower = text::ascii_lower(text);
  for (const Phrase& phrase : kPhrases) {
    if (lower.find(phrase.words) != std::string::npos) return phrase.shortage;
  }
  return std::nullopt;
}

// The same number can mean something else in another library's category, so only the two that
// carry errno values are read.
std::optional<Shortage> shortage_of(std::error_code error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) {
    return std::nullopt;
  }
  switch (error.value()) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Shortage::Room;
    case EROFS:
      return Shortage::ReadOnly;
    case EMFILE:
    case ENFILE:
      return Shortage::OpenFiles;
    case ENOMEM:
      return Shortage::Memory;
    default:
      return std::nullopt;
  }
}

// Every folder is tested for a read-only volume before any is tested for room. Such a volume may
// report no free bytes as well, and advice to make room on it would not help.
std::optional<Shortage> shortage_at(std::span<const fs::path> folders) {
  for (const fs::path& folder : folders) {
    if (platform::on_read_only_volume(folder)) return Shortage::ReadOnly;
  }
  for (const fs::path& folder : folders) {
    std::optional<std::uint64_t> room = platform::free_bytes(folder);
    // Room that cannot be read is no evidence of a shortage. 1,048,575 free bytes count as nearly
    // full, 1,048,576 do not.
    if (room && *room < kNearlyFull) return Shortage::Room;
  }
  return std::nullopt;
}

TarnelError shortage_error(Shortage shortage, std::span<const fs::path> folders,
                           std::string_view system_text) {
  std::string details = few_lines(system_text);
  switch (shortage) {
    case Shortage::Room: {
      // The test for an empty list has to come first, because fullest takes the front of the list
      // unasked. The read-only case does the same.
      std::string where = folders.empty() ? std::string("this folder") : quoted(fullest(folders));
      return TarnelError("There is not enough room on this computer's disk.")
          .hint("The disk that holds " + where + " is full. Make some room on it, then try again.")
          .details(details)
          .kind(ErrorKind::Broken);
    }
    case Shortage::ReadOnly: {
      std::string where =
          folders.empty() ? std::string("this folder") : quoted(unwritable(folders));
      return TarnelError("Tarnel cannot write to " + where + ": its disk takes no changes.")
          .hint(
              "Use a folder on a disk that can be written to, or let this one be written to, then "
              "try again.")
          .details(details)
          .kind(ErrorKind::Broken);
    }
    case Shortage::OpenFiles:
      return TarnelError("This computer has too many files open at once.")
          .hint("Close some programs, or raise the limit on open files, then try again.")
          .details(details)
          .kind(ErrorKind::Broken);
    case Shortage::Memory:
      break;
  }
  return TarnelError("This computer ran out of memory.")
      .hint("Close some programs, then try again.")
      .details(details)
      .kind(ErrorKind::Broken);
}

std::vector<fs::path> written_folders(const context::Context& context) {
  // The game folder comes first, which makes it the one named when the folders cannot be told
  // apart.
  std::vector<fs::path> folders = {context.folder};
  if (!context.git_folder.empty()) folders.push_back(context.git_folder);
  if (context.ossel) folders.push_back(context.ossel->store().root());
  return folders;
}

TarnelError told_plainly(const context::Context& context, TarnelError error) {
  // The list is a temporary that lives until the inner call returns. That is long enough, because
  // the new error holds the folder's name as its own string.
  return told_plainly(written_folders(context), std::move(error));
}

TarnelError told_plainly(std::span<const fs::path> folders, TarnelError error) {
  // Errors of a family of their own (a check that failed and printed a
  // build's words, a clash) carry what callers act on: kept whole.
  if (error.data() || (error.kind() != ErrorKind::Ordinary && error.kind() != ErrorKind::Broken))
    return error;
  // Errors that already say what ran out keep their own words.
  if (error.message().starts_with("There is not enough room") ||
      error.message().starts_with("Tarnel cannot write to")) {
    return error;
  }
  // The message is asked before the details, so a shortage named in the message wins over a
  // different one further down.
  std::optional<Shortage> shortage = shortage_in(error.message());
  if (!shortage) shortage = shortage_in(error.details());
  if (!shortage) return error;
  // The new error has a message of its own, so the old one goes in with the details, where
  // few_lines can pick from both.
  std::string system_text = error.message();
  if (!error.details().empty()) system_text += "\n" + error.details();
  return shortage_error(*shortage, folders, system_text);
}

}  // namespace tarnel::verbs
