#include "git/new_commits.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "git/object_id.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::git {
namespace {

// fast-import puts every commit on a branch; this one is emptied again
// before the stream ends, so fast-import never writes it.
constexpr std::string_view kScratchBranch = "refs/tarnel/new-commits";

// fast-import hands memory back to the system after each root commit and
// asks for it again for the next, which made a thousand commits take a
// second instead of a twentieth of one. A trim threshold above what one
// commit frees keeps the memory; C libraries other than glibc ignore it.
constexpr std::pair<std::string_view, std::string_view> kKeepFreedMemory = {
    "MALLOC_TRIM_THRESHOLD_", "67108864"};

// The length of the UTF-8 sequence a lead byte opens; 0 for a byte that
// opens none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

bool is_noncharacter(char32_t c) {
  return (c & 0xfffe) == 0xfffe || (c >= 0xfdd0 && c <= 0xfdef);
}

// Whether commit-tree stores the text as it is. It takes text that is not
// UTF-8 by its rule for Latin-1 and re-encodes it, and its rule also turns
// away non-characters (U+FDD0 to U+FDEF, and the last two code points of
// every plane). A NUL byte is left to commit-tree as well.
bool kept_as_is(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = sequence_length(lead);
    if (lead == 0 || length == 0 || at + length > text.size()) return false;
    if (length == 1) {
      ++at;
      continue;
    }
    char32_t c = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
      auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xc0) != 0x80) return false;
      c = c << 6 | (next & 0x3f);
    }
    bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff) || is_noncharacter(c))
      return false;
    at += length;
  }
  return true;
}

TarnelResult<std::string> commit_tree(const Git& git, std::string_view tree,
                                      const std::string& message) {
  RunOptions options;
  options.input = message;
  return git.out_with({"commit-tree", std::string(tree), "-F", "-"}, options);
}

// The identity lines of a commit.
struct Identity {
  std::string author;
  std::string committer;
};

// The identity of a commit that commit-tree made over `tree`, when its
// header holds nothing but the tree and the identity lines, the header
// fast-import writes.
TarnelResult<std::optional<Identity>> plain_identity(const Git& git, std::string_view tree,
                                                     const std::string& commit) {
  Args args = {"cat-file", "commit", commit};
  process::Captured read = TARNEL_TRY(git.raw(args));
  if (read.timed_out || read.exit_code != 0) {
    Output output;
    output.stderr_text = text::utf8_lossy(read.stderr_bytes);
    return std::unexpected(Git::failure(args, output));
  }
  std::string_view header(read.stdout_bytes);
  header = header.substr(0, header.find("\n\n"));
  std::vector<std::string_view> lines = text::split(header, '\n');
  if (lines.size() != 3 || lines[0] != "tree " + std::string(tree) ||
      !lines[1].starts_with("author ") || !lines[2].starts_with("committer ")) {
    return std::optional<Identity>();
  }
  return std::optional<Identity>(Identity{std::string(lines[1]), std::string(lines[2])});
}

// One fast-import stream that makes a root commit per message on the
// scratch branch, then prints each one's id, in order.
std::string import_stream(const Identity& identity,
                          const std::vector<const std::string*>& messages) {
  std::string stream;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // A reset before each commit keeps it without a parent and with an
    // empty tree.
    stream += "reset " + std::string(kScratchBranch) + "\ncommit " + std::string(kScratchBranch) +
              "\nmark :" + std::to_string(i + 1) + "\n" + identity.author + "\n" +
              identity.committer + "\ndata " + std::to_string(messages[i]->size()) + "\n" +
              *messages[i] + "\n";
  }
  for (std::size_t i = 0; i < messages.size(); ++i)
    stream += "get-mark :" + std::to_string(i + 1) + "\n";
  stream += "reset " + std::string(kScratchBranch) + "\ndone\n";
  return stream;
}

TarnelResult<std::vector<std::string>> imported(const Git& git, const Identity& identity,
                                                const std::vector<const std::string*>& messages) {
  Args args = {"fast-import", "--quiet", "--done"};
  RunOptions options;
  options.input = import_stream(identity, messages);
  options.env.emplace_back(kKeepFreedMemory);
  std::string said = TARNEL_TRY(git.out_with(args, options));
  std::vector<std::string> ids;
  for (std::string_view line : text::split(said, '\n')) ids.emplace_back(line);
  if (ids.size() != messages.size() || !std::ranges::all_of(ids, is_object_id)) {
    return std::unexpected(Git::failure(args, Output{.stdout_text = said}));
  }
  return ids;
}

}  // namespace

TarnelResult<std::vector<std::string>> write_root_commits(
    const Git& git, std::string_view tree, const std::vector<std::string>& messages) {
  std::vector<std::string> ids;
  if (messages.empty()) return ids;
  ids.reserve(messages.size());
  ids.push_back(TARNEL_TRY(commit_tree(git, tree, messages.front())));
  if (messages.size() == 1) return ids;
  std::optional<Identity> identity = TARNEL_TRY(plain_identity(git, tree, ids.front()));
  std::vector<std::size_t> batched;
  std::vector<const std::string*> batched_messages;
  for (std::size_t i = 1; i < messages.size(); ++i) {
    if (identity && kept_as_is(messages[i])) {
      batched.push_back(i);
      batched_messages.push_back(&messages[i]);
      ids.emplace_back();
    } else {
      ids.push_back(TARNEL_TRY(commit_tree(git, tree, messages[i])));
    }
  }
  if (batched.empty()) return ids;
  std::vector<std::string> made = TARNEL_TRY(imported(git, *identity, batched_messages));
  for (std::size_t i = 0; i < batched.size(); ++i) ids[batched[i]] = std::move(made[i]);
  return ids;
}

}  // namespace tarnel::git
