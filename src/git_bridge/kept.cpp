/*
 * Stores a Kept record as a text file in the git folder and reads it back. write puts the lines in
 * a fixed order; read takes them in that same order, handing one position `at` from reader to
 * reader, each of which moves it past what it took. A part that does not fit makes the whole read
 * give nothing. A change to the format therefore has to be made in both, and in kHeader.
 */
#include "git_bridge/kept.h"

#include <charconv>
#include <filesystem>
#include <span>
#include <system_error>

#include "git_bridge/index.h"
#include "platform/file_io.h"
#include "text/text.h"

namespace tarnel::git_bridge {
namespace {

constexpr std::string_view kKeptFile = "tarnel-kept";
// read compares the whole line, number included, so a file written with another number counts as
// no record.
constexpr std::string_view kHeader = "tarnel-kept 3\n";

std::string hex_of_bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// An odd length or a character that is no hex digit gives nothing.
std::optional<std::string> bytes_of_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t at = 0; at < text.size(); at += 2) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
    // "4g" is read without an error but stops after the 4, so the end is checked too.
    if (error != std::errc() || end != text.data() + at + 2) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// The text must be digits from end to end: an empty text, "12x" and a number too large for size_t
// give nothing.
std::optional<std::size_t> number_of(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One folder and, after it, its sub-folders, from `body` at `at`.
std::optional<FolderTree> read_folder(std::string_view body, std::size_t& at, int depth) {
  // The nesting comes from the file, so the recursion needs a bound.
  if (depth > 4096) return std::nullopt;
  const std::size_t nul = body.find('\0', at);
  // A missing NUL is passed on as npos, so that the next line catches a missing NUL and a missing
  // line feed in one test. After the line feed the 20 bytes of the id must follow.
  const std::size_t line_end = nul == std::string_view::npos ? nul : body.find('\n', nul);
  if (line_end == std::string_view::npos || body.size() - line_end - 1 < 20) return std::nullopt;
  FolderTree folder;
  folder.name = std::string(body.substr(at, nul - at));
  const std::vector<std::string_view> counts = text::split(body.substr(nul + 1, line_end - nul - 1), ' ');
  if (counts.size() != 2) return std::nullopt;
  auto files = number_of(counts[0]);
  auto folders = number_of(counts[1]);
  // Every sub-folder takes more than one byte, so a larger count cannot be true.
  if (!files || !folders || *folders > body.size()) return std::nullopt;
  folder.files = *files;
  std::copy_n(body.data() + line_end + 1, folder.id.size(), folder.id.begin());
  // Now past this folder's own part, where its first sub-folder starts. A root with "3 1" as its
  // counts takes 1 + 4 + 20 bytes, so the sub-folder starts at 25.
  at = line_end + 1 + folder.id.size();
  for (std::size_t i = 0; i < *folders; ++i) {
    auto sub = read_folder(body, at, depth + 1);
    if (!sub) return std::nullopt;
    folder.folders.push_back(std::move(*sub));
  }
  return folder;
}

// "path NUL spec blob mode" and a line feed: a game path holds no NUL, but
// may hold a line feed.
void put_file(std::string& out, const CodeFile& file) {
  out += file.path;
  out.push_back('\0');
  out += cas::filespec_to_hex(file.spec) + " " + hex_of(file.blob) + " " + std::to_string(file.mode) + "\n";
}

std::optional<CodeFile> read_file_line(std::string_view text, std::size_t& at) {
  const std::size_t nul = text.find('\0', at);
  // The line's end is looked for after the NUL, as the path before it may hold line feeds.
  const std::size_t end = nul == std::string_view::npos ? nul : text.find('\n', nul);
  if (end == std::string_view::npos) return std::nullopt;
  CodeFile file;
  file.path = std::string(text.substr(at, nul - at));
  const std::vector<std::string_view> words = text::split(text.substr(nul + 1, end - nul - 1), ' ');
  at = end + 1;
  if (words.size() != 3) return std::nullopt;
  auto spec = cas::filespec_from_hex(words[0]);
  auto blob = id_of_hex(words[1]);
  auto mode = number_of(words[2]);
  // Only the two modes git_mode_of gives are taken.
  if (!spec || !blob || !mode || (*mode != kModeFile && *mode != kModeExecutable)) return std::nullopt;
  file.spec = *spec;
  file.blob = *blob;
  file.mode = static_cast<std::uint32_t>(*mode);
  return file;
}

// "path NUL" and a line feed.
std::optional<std::string> read_path_line(std::string_view text, std::size_t& at) {
  const std::size_t nul = text.find('\0', at);
  if (nul == std::string_view::npos || nul + 1 >= text.size() || text[nul + 1] != '\n') return std::nullopt;
  std::string path(text.substr(at, nul - at));
  at = nul + 2;
  return path;
}

// The next line's text after `word` and a space.
std::optional<std::string_view> field(std::string_view text, std::size_t& at, std::string_view word) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(at, end - at);
  at = end + 1;
  if (!line.starts_with(word) || line.size() == word.size() || line[word.size()] != ' ') {
    // A line of the word alone is an empty list from put_ids and gives an empty text; "rootx"
    // gives nothing.
    return line == word ? std::optional<std::string_view>(std::string_view()) : std::nullopt;
  }
  return line.substr(word.size() + 1);
}

// Object ids apart by spaces, as put_ids writes them.
bool ids_of(std::string_view words, std::vector<ObjectId>& ids) {
  for (std::string_view word : text::split(words, ' ')) {
    // An empty list comes here as an empty text, which must not fail as a bad id.
    if (word.empty()) continue;
    auto id = id_of_hex(word);
    if (!id) return false;
    ids.push_back(*id);
  }
  return true;
}

void put_ids(std::string& text, std::string_view word, std::span<const ObjectId> ids) {
  text += word;
  for (const ObjectId& id : ids) text += " " + hex_of(id);
  text += "\n";
}

}  // namespace

// Bytes left over mean the counts do not fit the body, and the root is the folder without a name;
// either way a misfit gives nothing.
std::optional<FolderTree> folder_tree_of(std::string_view body) {
  std::size_t at = 0;
  auto root = read_folder(body, at, 0);
  if (!root || at != body.size() || !root->name.empty()) return std::nullopt;
  return root;
}

std::optional<Kept> Kept::read(const Layout& layout) {
  auto read = platform::read_file(layout.folder() / kKeptFile);
  if (!read || !read->starts_with(kHeader)) return std::nullopt;
  const std::string_view text = *read;
  std::size_t at = kHeader.size();
  Kept kept;
  // Each call moves `at` to the next line, so these six must stay in the order write puts them.
  auto root = field(text, at, "root");
  auto commit = field(text, at, "commit");
  auto dropped = field(text, at, "dropped");
  auto pending = field(text, at, "pending");
  auto trees = field(text, at, "trees");
  auto files = field(text, at, "files");
  if (!root || !commit || !dropped || !pending || !trees || !files) return std::nullopt;
  auto root_id = cas::Hash32::from_hex(*root);
  auto commit_id = id_of_hex(*commit);
  auto tree_bytes = bytes_of_hex(*trees);
  auto count = number_of(*files);
  // The count is held against the text's size before memory is reserved for it below.
  if (!root_id || !commit_id || !tree_bytes || !count || *count > text.size()) return std::nullopt;
  kept.root = *root_id;
  kept.commit = *commit_id;
  if (!ids_of(*dropped, kept.dropped) || !ids_of(*pending, kept.pending)) return std::nullopt;
  auto folders = folder_tree_of(*tree_bytes);
  if (!folders) return std::nullopt;
  kept.trees = std::move(*folders);
  kept.files.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    auto file = read_file_line(text, at);
    // Paths must rise strictly, so a path that comes twice is refused as well as one out of order.
    if (!file || (!kept.files.empty() && !(kept.files.back().path < file->path))) return std::nullopt;
    kept.files.push_back(std::move(*file));
  }
  auto left = field(text, at, "left");
  auto left_count = left ? number_of(*left) : std::nullopt;
  if (!left_count || *left_count > text.size()) return std::nullopt;
  for (std::size_t i = 0; i < *left_count; ++i) {
    auto path = read_path_line(text, at);
    if (!path || (!kept.left_out.empty() && !(kept.left_out.back() < *path))) return std::nullopt;
    kept.left_out.push_back(std::move(*path));
  }
  // Nothing may follow the last path, and the root's count of files must be the number of files
  // read, or trees and files do not belong together.
  if (at != text.size() || kept.trees.files != kept.files.size()) return std::nullopt;
  return kept;
}

// `files` and `left_out` must already be sorted by path without repeats: this does not check it,
// but read would refuse the result.
TarnelResult<void> Kept::write(const Layout& layout) const {
  std::string text(kHeader);
  text += "root " + root.to_hex() + "\n";
  text += "commit " + hex_of(commit) + "\n";
  put_ids(text, "dropped", dropped);
  put_ids(text, "pending", pending);
  // In hex, as the body holds NULs, line feeds and raw ids, and field ends a line at the first
  // line feed.
  text += "trees " + hex_of_bytes(tree_extension(trees)) + "\n";
  text += "files " + std::to_string(files.size()) + "\n";
  for (const CodeFile& file : files) put_file(text, file);
  text += "left " + std::to_string(left_out.size()) + "\n";
  for (const std::string& path : left_out) {
    text += path;
    // The length is given because the text starts with a NUL and would otherwise count as empty.
    text += std::string_view("\0\n", 2);
  }
  return layout.write_file(kKeptFile, text);
}

// Removing a file that is not there is no error, so this may be called twice.
TarnelResult<void> Kept::forget(const Layout& layout) {
  std::error_code error;
  std::filesystem::remove(layout.folder() / kKeptFile, error);
  if (error) return std::unexpected(TarnelError::from(error));
  return {};
}

// Looks only for the commit and the root's tree, not for the blobs or the sub-folders' trees.
bool Kept::present(const Layout& layout) const {
  return layout.has_object(commit) && layout.has_object(trees.id);
}

// Works on what it is given, not on a record's own members. Being a set, it names a blob shared by
// two files once.
std::set<ObjectId> Kept::objects_of(const std::vector<CodeFile>& files, const FolderTree& trees,
                                    const ObjectId& commit) {
  std::set<ObjectId> objects{commit};
  for (const CodeFile& file : files) objects.insert(file.blob);
  // A list of folders still to visit takes the place of recursion; its pointers lead into `trees`,
  // which must not change meanwhile.
  std::vector<const FolderTree*> folders{&trees};
  while (!folders.empty()) {
    const FolderTree* folder = folders.back();
    folders.pop_back();
    objects.insert(folder->id);
    for (const FolderTree& sub : folder->folders) folders.push_back(&sub);
  }
  return objects;
}

}  // namespace tarnel::git_bridge
