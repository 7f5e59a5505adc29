/*
 * Reads the commits reachable from the given tips into Old records, parents before children. One
 * git run lists ids and parents, a second gives the changes of all of them, and an object stream
 * then supplies each commit's own headers and message. The three are joined by commit id in the
 * listed order. A last run replaces the texts of commits that declare another encoding. A git run
 * that fails ends the whole reading, as does an id that is not answered with a commit.
 */
#include "verbs/ossel/migrate/history.h"

#include <charconv>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "git/object_stream.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

constexpr std::uint32_t kTypeBits = 0170000;
constexpr std::uint32_t kRegularFile = 0100000;

TarnelError unreadable_history(std::string_view details) {
  return TarnelError("The game's history could not be read.").details(details);
}

// Empty words are dropped, so a run of spaces separates like a single one.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  for (std::string_view word : text::split(line, ' ')) {
    if (!word.empty()) words.emplace_back(word);
  }
  return words;
}

// A decimal with an optional sign; 0 for anything else, overflow included.
std::int64_t read_time(std::string_view text) {
  // from_chars takes a minus sign but not a plus, so the plus is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses a number followed by other text: "12x" gives 0, not 12.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// An octal mode with an optional "+"; 0 for a bad digit or more than 32 bits.
std::uint32_t read_mode(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// "Name <e-mail> 1700000000 +0100": the name, the e-mail and the time.
struct Ident {
  std::string name;
  std::string email;
  std::int64_t when = 0;
};

Ident read_ident(std::string_view line) {
  Ident ident;
  const std::size_t open = line.find('<');
  if (open == std::string_view::npos) {
    ident.name = std::string(text::trim_end(line));
    return ident;
  }
  ident.name = std::string(line.substr(0, open));
  while (ident.name.ends_with(' ')) ident.name.pop_back();
  const std::size_t close = line.find('>', open);
  if (close == std::string_view::npos) {
    ident.email = std::string(line.substr(open + 1));
    return ident;
  }
  ident.email = std::string(line.substr(open + 1, close - open - 1));
  // Only the first word after the e-mail is used. The time zone is dropped, since the seconds
  // already fix the moment.
  const std::vector<std::string> after = words_of(line.substr(close + 1));
  if (!after.empty()) ident.when = read_time(after.front());
  return ident;
}

// The pieces of NUL-separated output; the last may lack its NUL.
std::vector<std::string_view> nul_pieces(std::string_view output) {
  // "a", NUL, "b" and the same with a closing NUL both give two pieces. An empty piece between two
  // NULs is kept. The views point into the output, which must outlive them.
  std::vector<std::string_view> pieces;
  while (!output.empty()) {
    const std::size_t nul = output.find('\0');
    pieces.push_back(output.substr(0, nul));
    output.remove_prefix(nul == std::string_view::npos ? output.size() : nul + 1);
  }
  return pieces;
}

struct Listed {
  std::string id;
  std::vector<std::string> parents;
};

TarnelResult<std::vector<Listed>> list_commits(const git::Git& git,
                                               std::span<const std::string> tips) {
  // Topological order reversed puts parents before their children, which the conversion relies on
  // when it looks up a parent's tree. With --parents each line is the commit's id followed by its
  // parents' ids.
  git::Args args = {"rev-list", "--topo-order", "--reverse", "--parents"};
  args.insert(args.end(), tips.begin(), tips.end());
  // Ends the revisions, so git cannot take a tip for a path.
  args.push_back("--");
  const git::Output output = TARNEL_TRY(git.run(args));
  if (!output.ok) return std::unexpected(unreadable_history(output.complaint()));
  std::vector<Listed> listed;
  for (std::string_view line : text::split(output.stdout_text, '\n')) {
    std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    Listed commit{std::move(words.front()), {}};
    commit.parents.assign(std::make_move_iterator(words.begin() + 1),
                          std::make_move_iterator(words.end()));
    listed.push_back(std::move(commit));
  }
  return listed;
}

// All ids go to one diff-tree through its input, which spares a process for each commit. The
// result is keyed by commit id; a commit for which git printed nothing has no entry.
TarnelResult<std::unordered_map<std::string, std::vector<OldChange>>> changes_of(
    const git::Git& git, std::span<const Listed> listed) {
  std::string ids;
  for (const Listed& commit : listed) ids += commit.id + "\n";
  git::RunOptions options;
  options.input = std::move(ids);
  // A commit's tree is later built from its first parent's, so a merge must be compared with that
  // parent alone. --root makes a parentless commit list all its files as added. --no-renames turns
  // a rename into a deletion and an addition, so every header is followed by exactly one path.
  const process::Captured run =
      TARNEL_TRY(git.raw({"diff-tree", "--stdin", "-r", "-z", "--raw", "--no-renames",
                          "--no-abbrev", "--root", "--diff-merges=first-parent"},
                         options));
  if (run.exit_code != 0) {
    const std::string complaint(text::trim(text::utf8_lossy(run.stderr_bytes)));
    return std::unexpected(unreadable_history(complaint));
  }
  std::unordered_map<std::string, std::vector<OldChange>> changes;
  for (auto& [id, list] : read_raw_changes(run.stdout_bytes)) changes[id] = std::move(list);
  return changes;
}

// Without an encoding header git takes a commit's text as UTF-8, so only a header naming something
// else needs the extra run.
bool names_another_encoding(const Old& old) {
  if (old.encoding.empty()) return false;
  const std::string name = text::ascii_lower(old.encoding);
  return name != "utf-8" && name != "utf8";
}

// Messages and names of commits that say they are in another encoding than
// UTF-8, as git turns them into UTF-8: one run for all of them.
TarnelResult<void> read_in_utf8(const git::Git& git, std::vector<Old>& history) {
  std::string ids;
  for (const Old& old : history)
    if (names_another_encoding(old)) ids += old.id + "\n";
  if (ids.empty()) return {};
  git::RunOptions options;
  options.input = std::move(ids);
  // --no-walk keeps git to the ids given instead of their ancestors too. The fields are separated
  // by the byte 0x1f and the commits by NUL.
  const process::Captured run =
      TARNEL_TRY(git.raw({"log", "--no-walk=unsorted", "--stdin", "-z", "--encoding=UTF-8",
                          "--format=%H%x1f%an%x1f%ae%x1f%B"},
                         options));
  if (run.exit_code != 0) {
    const std::string complaint(text::trim(text::utf8_lossy(run.stderr_bytes)));
    return std::unexpected(unreadable_history(complaint));
  }
  // The keys are views of the ids inside history, so the loop below may change names and messages
  // but must not touch an id or resize the vector.
  std::unordered_map<std::string_view, Old*> by_id;
  for (Old& old : history) by_id.emplace(old.id, &old);
  // One commit a piece: a message holds no NUL, whatever else it holds.
  for (std::string_view piece : nul_pieces(run.stdout_bytes)) {
    const std::vector<std::string_view> fields = text::split(piece, '\x1f');
    if (fields.size() < 4) continue;
    const auto found = by_id.find(text::trim(fields[0]));
    if (found == by_id.end()) continue;
    Old& old = *found->second;
    old.author = std::string(fields[1]);
    old.email = std::string(fields[2]);
    // The message is the rest, whatever it holds.
    const std::size_t at = fields[0].size() + fields[1].size() + fields[2].size() + 3;
    old.message = std::string(text::trim(piece.substr(at)));
  }
  return {};
}

}  // namespace

// The type bits are compared and the permissions ignored: 0100644 and 0100755 both pass, while a
// link (0120000) and a submodule (0160000) do not.
bool is_regular_file(std::uint32_t mode) {
  return (mode & kTypeBits) == kRegularFile;
}

Old read_commit_object(std::string_view bytes) {
  Old old;
  // The first blank line ends the headers. Without one, all the bytes are headers and the message
  // stays empty.
  const std::size_t blank = bytes.find("\n\n");
  const std::string_view headers = bytes.substr(0, blank);
  if (blank != std::string_view::npos) {
    old.message = std::string(text::trim(bytes.substr(blank + 2)));
  }
  // A header that spans lines, such as a signature, continues with a leading space, so its inner
  // lines match none of these prefixes.
  for (std::string_view line : text::split(headers, '\n')) {
    if (line.starts_with("parent ")) {
      old.parents.emplace_back(line.substr(7));
    } else if (line.starts_with("author ")) {
      Ident author = read_ident(line.substr(7));
      old.author = std::move(author.name);
      old.email = std::move(author.email);
    } else if (line.starts_with("committer ")) {
      // The time is the committer's, though the name and e-mail are the author's.
      old.when = read_ident(line.substr(10)).when;
    } else if (line.starts_with("encoding ")) {
      old.encoding = std::string(text::trim(line.substr(9)));
    }
  }
  return old;
}

std::vector<std::pair<std::string, std::vector<OldChange>>> read_raw_changes(
    std::string_view output) {
  std::vector<std::pair<std::string, std::vector<OldChange>>> commits;
  const std::vector<std::string_view> pieces = nul_pieces(output);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    if (!piece.starts_with(':')) {
      // A commit's id opens its changes.
      const std::string_view id = text::trim(piece);
      if (!id.empty()) commits.emplace_back(std::string(id), std::vector<OldChange>{});
      continue;
    }
    // The path always follows its header, whatever bytes it holds.
    if (i + 1 >= pieces.size()) break;
    // Taking the path here, by moving the index on, keeps a path that begins with ":" from being
    // read as a header.
    const std::string_view path = pieces[++i];
    // The five words are the old mode, new mode, old id, new id and status.
    const std::vector<std::string> parts = words_of(piece.substr(1));
    if (parts.size() != 5 || commits.empty()) continue;
    OldChange change{std::string(path), std::nullopt};
    // A deletion has no new side, so its content stays empty, which the conversion turns into
    // removing the path.
    if (!parts[4].starts_with('D')) change.content = Content{read_mode(parts[1]), parts[3]};
    commits.back().second.push_back(std::move(change));
  }
  return commits;
}

TarnelResult<std::vector<Old>> commits(const git::Git& git, std::span<const std::string> tips) {
  const std::vector<Listed> listed = TARNEL_TRY(list_commits(git, tips));
  auto changes = TARNEL_TRY(changes_of(git, listed));
  git::ObjectStream objects = TARNEL_TRY(git::ObjectStream::start(git));
  std::vector<Old> history;
  history.reserve(listed.size());
  for (const Listed& commit : listed) {
    const git::ObjectAnswer answer = TARNEL_TRY(objects.ask(commit.id));
    if (!answer.header || answer.header->type != "commit") {
      return std::unexpected(unreadable_history("commit " + commit.id));
    }
    Old old = read_commit_object(TARNEL_TRY(objects.read_rest()));
    old.id = commit.id;
    // The listing's parents replace those in the object. In a shallow clone the two differ, as the
    // object still names parents that git's listing leaves out.
    old.parents = commit.parents;
    if (auto found = changes.find(commit.id); found != changes.end()) {
      old.changes = std::move(found->second);
    }
    history.push_back(std::move(old));
  }
  // Runs last because it overwrites the author, e-mail and message already taken from the raw
  // objects.
  TARNEL_TRY(read_in_utf8(git, history));
  return history;
}

}  // namespace tarnel::verbs::ossel::migrate
