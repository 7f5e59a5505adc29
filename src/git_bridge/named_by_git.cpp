// What git itself names in the gutter. A person or an editor's git panel may
// commit, stash, tag or branch there; git's logs then name commits (the
// system's own earlier ones among them), and its refs name commits and tags
// that the system never wrote. Tidying must keep all of those and whatever
// they lead to, or git finds broken links and refuses to tidy in turn.

#include <filesystem>
#include <system_error>
#include <vector>

#include "dewrap/deflate.h"
#include "git_bridge/layout.h"
#include "platform/file_io.h"
#include "text/text.h"

namespace tarnel::git_bridge {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxObjectLen = 64u << 20;
constexpr std::size_t kHexLen = 40;
// Files beside refs/ that name commits git may still go back to.
constexpr std::string_view kHeadFiles[] = {"ORIG_HEAD", "MERGE_HEAD", "CHERRY_PICK_HEAD",
                                           "REVERT_HEAD"};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Every 40-hex word of the text: the ids of a ref file, of packed-refs, and
// both ids of each line of a log.
void add_ids_in(std::string_view text, std::vector<ObjectId>& ids) {
  std::size_t at = 0;
  while (at + kHexLen <= text.size()) {
    if (!is_hex_digit(text[at]) || (at > 0 && is_hex_digit(text[at - 1]))) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_hex_digit(text[end])) ++end;
    if (end - at == kHexLen) {
      if (auto id = id_of_hex(text.substr(at, kHexLen))) ids.push_back(*id);
    }
    at = end;
  }
}

void add_ids_of_file(const fs::path& file, std::vector<ObjectId>& ids) {
  if (auto text = platform::read_file(file)) add_ids_in(*text, ids);
}

void add_ids_under(const fs::path& folder, std::vector<ObjectId>& ids) {
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    std::error_code kind;
    if (walk->is_regular_file(kind)) add_ids_of_file(walk->path(), ids);
  }
}

struct Object {
  std::string kind;
  std::string payload;
};

// A loose object inflated; nothing when it is not there loose (git may have
// packed it, and then everything it leads to with it) or does not read.
std::optional<Object> read_loose(const Layout& layout, const ObjectId& id) {
  auto packed = platform::read_file(layout.object_path(id));
  if (!packed) return std::nullopt;
  const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(packed->data()),
                                            packed->size());
  auto bytes = dewrap::deflate::decompress_zlib_with_dict(input, std::nullopt, kMaxObjectLen);
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::size_t nul = text.find('\0');
  const std::size_t space = text.find(' ');
  if (nul == std::string_view::npos || space == std::string_view::npos || space > nul)
    return std::nullopt;
  return Object{std::string(text.substr(0, space)), std::string(text.substr(nul + 1))};
}

// What an id is known to name before its object is read: a blob is kept
// unread, since nothing leads on from it.
enum class Expected : std::uint8_t { Anything, Blob };

struct Link {
  ObjectId id;
  Expected expected = Expected::Anything;
};

// The ids a commit's or a tag's header lines lead to.
void add_header_links(std::string_view payload, std::vector<Link>& next) {
  for (std::string_view line : text::split(payload, '\n')) {
    if (line.empty()) break;
    for (std::string_view field : {"tree ", "parent ", "object "}) {
      if (!line.starts_with(field)) continue;
      if (auto id = id_of_hex(line.substr(field.size()))) next.push_back({*id});
    }
  }
}

// The ids a tree's entries lead to, but submodules' commits, which live
// elsewhere.
void add_tree_links(std::string_view payload, std::vector<Link>& next) {
  std::size_t at = 0;
  while (at < payload.size()) {
    const std::size_t space = payload.find(' ', at);
    const std::size_t nul = payload.find('\0', at);
    if (space == std::string_view::npos || nul == std::string_view::npos ||
        nul + 21 > payload.size())
      return;
    const std::string_view mode = payload.substr(at, space - at);
    if (mode != "160000") {
      ObjectId id{};
      std::copy_n(reinterpret_cast<const std::uint8_t*>(payload.data()) + nul + 1, id.size(),
                  id.begin());
      next.push_back({id, mode == "40000" ? Expected::Anything : Expected::Blob});
    }
    at = nul + 21;
  }
}

}  // namespace

std::set<ObjectId> Layout::named_by_git(const std::set<ObjectId>& whole) const {
  std::vector<ObjectId> roots;
  add_ids_under(folder_ / "logs", roots);
  add_ids_under(folder_ / "refs", roots);
  add_ids_of_file(folder_ / "packed-refs", roots);
  for (std::string_view name : kHeadFiles) add_ids_of_file(folder_ / name, roots);
  std::vector<Link> next;
  for (const ObjectId& id : roots) next.push_back({id});
  std::set<ObjectId> named;
  while (!next.empty()) {
    const Link link = next.back();
    next.pop_back();
    if (whole.contains(link.id) || !named.insert(link.id).second || link.expected == Expected::Blob)
      continue;
    const std::optional<Object> object = read_loose(*this, link.id);
    if (!object) continue;
    if (object->kind == "tree") {
      add_tree_links(object->payload, next);
    } else if (object->kind == "commit" || object->kind == "tag") {
      add_header_links(object->payload, next);
    }
  }
  return named;
}

}  // namespace tarnel::git_bridge
