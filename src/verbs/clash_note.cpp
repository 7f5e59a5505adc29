/*
 * Saves a snapshot of the clashing files when a merge stops and later compares the folder with it.
 * note_clash writes the snapshot as JSON into the git folder, and read_clash_note loads it again
 * through parse_clash_note, which drops it unless it belongs to the merge now in progress. The two
 * progress checks take the loaded note and hash the file afresh, so note_clash has to run before
 * the user edits anything.
 */
#include "verbs/clash_note.h"

#include "json/json.h"
#include "platform/atomic_file.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/file_reads.h"
#include "verbs/markers.h"

namespace tarnel::verbs {

// The outer optional tells whether the path is noted, the inner one whether a hash was recorded,
// so a path noted with null comes back as present but empty.
std::optional<std::optional<std::string>> ClashNote::file(std::string_view path) const {
  for (const auto& [noted, sha] : files) {
    if (noted == path) return sha;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ClashNote::own_dividers(std::string_view path) const {
  for (const auto& [noted, count] : dividers) {
    if (noted == path) return count;
  }
  return std::nullopt;
}

std::optional<ClashNote> parse_clash_note(std::string_view text, std::string_view merge_head) {
  auto json = Json::parse(text);
  if (!json) return std::nullopt;
  const Json* files = json->get("files");
  if (!files || !files->if_object()) return std::nullopt;
  const Json* head = json->get("mergeHead");
  if (!head || !head->if_string() || *head->if_string() != merge_head) return std::nullopt;
  ClashNote note;
  for (const auto& [path, sha] : *files->if_object()) {
    const std::string* value = sha.if_string();
    // A value that is not a string still keeps its path: {"a.txt":null} becomes an entry without a
    // hash, which begun_since_clash counts as begun.
    note.files.emplace_back(path, value ? std::optional<std::string>(*value) : std::nullopt);
  }
  // Dividers are optional: without them the note still stands, and own_dividers finds nothing for
  // the path.
  const Json* dividers = json->get("dividers");
  if (dividers && dividers->if_object()) {
    for (const auto& [path, count] : *dividers->if_object()) {
      if (auto n = count.as_i64()) note.dividers.emplace_back(path, *n);
    }
  }
  return note;
}

TarnelResult<std::optional<ClashNote>> read_clash_note(context::Context& context) {
  using Answer = std::optional<ClashNote>;
  auto place = context.git.git_path(kClashNoteName);
  if (!place) return Answer();
  auto text = read_text_lossy(*place);
  // Leaving here spares the rev-parse when there is no note to check.
  if (!text) return Answer();
  auto merge_head = TARNEL_TRY(context.git.try_({"rev-parse", "-q", "--verify", "MERGE_HEAD^{commit}"}));
  if (!merge_head) return Answer();
  return parse_clash_note(*text, *merge_head);
}

void note_clash(context::Context& context, const std::vector<std::string>& paths) {
  Json::Object files, dividers;
  for (const std::string& path : paths) files.emplace_back(path, Json(file_sha1(context.folder / path)));
  for (const std::string& path : paths) {
    auto text = read_text_lossy(context.folder / path);
    // An unreadable file is noted with 0 dividers, so each path given gets an entry in both
    // objects.
    dividers.emplace_back(path, Json(static_cast<std::size_t>(text ? own_divider_count(*text) : 0)));
  }
  auto merge_head = context.git.sha("MERGE_HEAD");
  auto place = context.git.git_path(kClashNoteName);
  if (!merge_head || !place) return;
  Json note = Json::object({{"mergeHead", Json(*merge_head)},
                            {"files", Json::object(std::move(files))},
                            {"dividers", Json::object(std::move(dividers))}});
  (void)platform::write_replacing(*place, note.to_string(), platform::hidden_temp_name);
}

void remove_clash_note(context::Context& context) {
  auto place = context.git.git_path(kClashNoteName);
  if (!place) return;
  // With an error code, remove reports a failure there instead of throwing.
  std::error_code ignored;
  std::filesystem::remove(*place, ignored);
}

bool begun_since_clash(context::Context& context, const std::optional<ClashNote>& note, std::string_view path) {
  if (!note) return false;
  auto noted = note->file(path);
  if (!noted) return false;
  return !*noted || **noted != file_sha1(context.folder / std::string(path));
}

bool clash_progress(context::Context& context, const std::optional<ClashNote>& note,
                    const git::Unmerged& unmerged, std::string_view path) {
  // A path git no longer lists as unmerged counts at once, without the note or a hash; only one
  // still unmerged is compared.
  return !unmerged.get(path) || begun_since_clash(context, note, path);
}

}  // namespace tarnel::verbs
