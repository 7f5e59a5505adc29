// The blob map and the code files' blobs.

#include "git_bridge/code_files.h"
#include "git_bridge/layout.h"
#include "ossel/content.h"
#include "ossel/ossel.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::git_bridge {

// The key changes with whatever changes the bytes read for the file. "m" and "r" are no hex
// digits, so the parts cannot run together, and there is no space, at which known() cuts the line.
std::string blob_key(const cas::FileSpec& spec) {
  std::string key = spec.id.to_hex();
  if (spec.mapped) key += "m";
  if (spec.recipe) key += "r" + spec.recipe->to_hex();
  return key;
}

std::vector<PathEntry> path_entries(std::span<const CodeFile> files) {
  std::vector<PathEntry> entries;
  entries.reserve(files.size());
  for (const CodeFile& file : files) entries.push_back(PathEntry{file.path, file.mode, file.blob});
  return entries;
}

// A map that cannot be read counts as empty, and a line without a space or with a bad id is
// skipped: the only cost is that those blobs are written again.
std::unordered_map<std::string, ObjectId> Layout::known() const {
  std::unordered_map<std::string, ObjectId> map;
  auto text = platform::read_file(folder_ / kBlobMapFile);
  if (!text) return map;
  for (std::string_view line : text::split(*text, '\n')) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    if (auto id = id_of_hex(line.substr(space + 1))) map.emplace(std::string(line.substr(0, space)), *id);
  }
  return map;
}

TarnelResult<std::vector<CodeFile>> Layout::add_code_blobs(ossel::Ossel& handle, const cas::Hash32& version,
                                                           std::vector<std::string>* left_out) const {
  const std::unordered_map<std::string, ObjectId> map = known();
  std::string map_text;
  std::vector<CodeFile> code;
  for (auto& [path, spec] : TARNEL_TRY(files_of_version(handle, version))) {
    // Asked before the test below, which skips every file that is_left_out names.
    if (left_out && is_left_out(path, spec)) left_out->push_back(path);
    if (!is_code_file(path, spec)) continue;
    const std::string key = blob_key(spec);
    ObjectId blob{};
    // A remembered blob counts only while its object is still there; otherwise the content is read
    // and written anew.
    if (auto found = map.find(key); found != map.end() && has_object(found->second)) {
      blob = found->second;
    } else {
      const platform::Bytes bytes = TARNEL_TRY(ossel::content::read_whole(handle, spec));
      blob = TARNEL_TRY(write_object(kBlob, bytes));
    }
    map_text += key + " " + hex_of(blob) + "\n";
    code.push_back(CodeFile{std::move(path), git_mode_of(spec), blob, spec});
  }
  // Holds this version's files alone, so keys no longer in use drop out. An error above returns
  // before this and leaves the former map.
  TARNEL_TRY(write_file(kBlobMapFile, map_text));
  return code;
}

}  // namespace tarnel::git_bridge
