/*
 * Finds where the bytes of one version of a file are, and reads two versions as text for
 * comparing. An empty name stands for the folder's own file; other names are resolved to a stored
 * entry. find_version only looks, and reports a place that is a file in the folder, an object in
 * the store, or missing. download_version fetches or lays first and then looks again, so its
 * answer describes the state after the fetch.
 */
#include "verbs/ossel/versions/content.h"

#include <algorithm>
#include <filesystem>

#include "ossel/content.h"
#include "ossel/local.h"
#include "platform/try.h"
#include "tree/uncombinable.h"
#include "verbs/file_reads.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/versions/names.h"
#include "verbs/versions/compare.h"
#include "verbs/versions/game_path.h"

namespace tarnel::verbs::ossel::versions {
namespace {

namespace fs = std::filesystem;
using tarnel::ossel::Local;
using verbs::versions::Content;

TarnelError not_hosted() {
  return TarnelError("This game is not on Tarnel Ossel.").kind(ErrorKind::Broken);
}

// The pointer is borrowed from the context and is good only while the context keeps its ossel.
TarnelResult<Ossel*> hosted(context::Context& context) {
  if (!context.ossel) return std::unexpected(not_hosted());
  return &*context.ossel;
}

// The tag is made of size and modification time, so an edit changes it without the file being
// read: a file of 120 bytes gets "folder-120-" followed by its time in nanoseconds.
Content in_folder(const fs::path& file, std::uint64_t size) {
  return Content{verbs::versions::where::File{file},
                 "folder-" + std::to_string(size) + "-" + std::to_string(verbs::versions::modified_ns(file)), size};
}

// The folder's file is not there: the version's file when it was never
// laid, nothing when it was removed here.
TarnelResult<std::optional<Content>> not_laid(Ossel& ossel, std::string_view path) {
  const Local local = TARNEL_TRY(Local::read(ossel.folder()));
  const Commit tip = TARNEL_TRY(ossel.commit(local.tip()));
  const tarnel::ossel::Journal journal = TARNEL_TRY(ossel.journal());
  const std::optional<cas::FileSpec> entry = TARNEL_TRY(entry_in_commit(ossel, tip, path));
  // A journal record means that the file was laid here once, so its absence now is a removal and
  // not a file still to come.
  if (!entry || journal.files().contains(std::string(path))) return std::optional<Content>();
  Content content = TARNEL_TRY(content_of(ossel, *entry));
  // Set even when the store holds every byte, because the folder itself has no file yet.
  // download_version is what lays it.
  content.place = verbs::versions::where::Missing{};
  return std::optional<Content>(std::move(content));
}

TarnelResult<std::optional<Content>> folder_version(context::Context& context, Ossel& ossel, std::string_view path) {
  const fs::path file = TARNEL_TRY(verbs::versions::folder_file(context, path));
  std::error_code error;
  // A link is not followed and does not count as the folder's file. If the size cannot be read,
  // for instance because the file has just gone, the path is treated as not laid.
  if (fs::is_regular_file(fs::symlink_status(file, error))) {
    const std::uint64_t size = fs::file_size(file, error);
    if (!error) return std::optional<Content>(in_folder(file, size));
  }
  return not_laid(ossel, path);
}

// Lays the folder's version of the file when it was never laid here.
TarnelResult<void> lay_if_never_laid(context::Context& context, std::string_view path) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  const Commit tip = TARNEL_TRY(desk.ossel.commit(desk.local.tip()));
  const std::optional<cas::FileSpec> entry = TARNEL_TRY(entry_in_commit(desk.ossel, tip, path));
  // The same test as in not_laid, made again with the desk open. A file removed here stays
  // removed, and one that was laid is left alone.
  if (!entry || desk.journal.files().contains(std::string(path))) return {};
  const tarnel::ossel::PathSpec file{std::string(path), *entry};
  TARNEL_TRY(desk.ossel.fill_in(desk.journal, std::span(&file, 1), tarnel::ossel::FetchProgress()));
  // Saved so that the next reading of the journal, in find_version, sees what filling in recorded.
  if (auto saved = desk.journal.save(false); !saved) return std::unexpected(TarnelError::from(std::move(saved.error())));
  return {};
}

// Only the first kTextWindowLen bytes are searched for a zero byte. Shorter contents are searched
// whole, and empty contents count as text.
bool looks_like_text(std::string_view bytes) {
  return bytes.substr(0, tree::kTextWindowLen).find('\0') == std::string_view::npos;
}

// An empty string means that there is no file, which compares as having no lines; nothing at all
// means that it is too large to compare.
TarnelResult<std::optional<std::string>> folder_side(context::Context& context, std::string_view path) {
  const fs::path file = TARNEL_TRY(verbs::versions::folder_file(context, path));
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::optional<std::string>(std::string());
  // When the size cannot be read, file_size returns the largest value of its type, so that case
  // ends here as well.
  if (fs::file_size(file, error) > verbs::versions::kLargestCompared) return std::optional<std::string>();
  return std::optional<std::string>(TARNEL_TRY(read_regular_file(file)));
}

TarnelResult<std::optional<std::string>> stored_side(Ossel& ossel, std::string_view name, std::string_view path) {
  const std::optional<cas::FileSpec> entry = TARNEL_TRY(file_in_version(ossel, name, path));
  if (!entry) return std::optional<std::string>(std::string());
  // The size comes from the entry, so a version that is too large is turned away before any of it
  // is read.
  if (entry->size > verbs::versions::kLargestCompared) return std::optional<std::string>();
  const platform::Bytes bytes = TARNEL_TRY(tarnel::ossel::content::read_whole(ossel, *entry));
  return std::optional<std::string>(std::string(bytes.begin(), bytes.end()));
}

}  // namespace

// An object's place carries the spec in hex, the form that read_stored parses back. The tag beside
// it depends on the entry alone, so it stays the same before and after a download.
TarnelResult<Content> content_of(Ossel& ossel, const cas::FileSpec& spec) {
  verbs::versions::Where place = verbs::versions::where::Missing{};
  if (TARNEL_TRY(tarnel::ossel::content::held_whole(ossel, spec))) place = verbs::versions::where::Object{cas::filespec_to_hex(spec)};
  return Content{std::move(place), entry_hex(spec), spec.size};
}

TarnelResult<std::optional<Content>> find_version(context::Context& context, std::string_view name,
                                                  std::string_view path) {
  Ossel& ossel = *TARNEL_TRY(hosted(context));
  if (name.empty()) return folder_version(context, ossel, path);
  const std::optional<cas::FileSpec> entry = TARNEL_TRY(file_in_version(ossel, name, path));
  if (!entry) return std::optional<Content>();
  return std::optional<Content>(TARNEL_TRY(content_of(ossel, *entry)));
}

TarnelResult<std::optional<Content>> download_version(context::Context& context, std::string_view name,
                                                      std::string_view path) {
  Ossel& ossel = *TARNEL_TRY(hosted(context));
  if (name.empty()) {
    // Called for its check only: a path it refuses ends the call before the folder is opened.
    TARNEL_TRY(verbs::versions::folder_file(context, path));
    // Opens and closes its own desk, so the desk is gone again when find_version reads the folder.
    TARNEL_TRY(lay_if_never_laid(context, path));
    return find_version(context, name, path);
  }
  const std::optional<cas::FileSpec> entry = TARNEL_TRY(file_in_version(ossel, name, path));
  if (!entry) return std::optional<Content>();
  // Has to come before content_of, which decides between object and missing by what the store
  // holds at that moment.
  TARNEL_TRY(ossel.bring_maps(std::span(&*entry, 1), tarnel::ossel::FetchProgress()));
  return std::optional<Content>(TARNEL_TRY(content_of(ossel, *entry)));
}

// Takes the hex from an object's place. Text that does not parse as a spec is an error, not an
// empty file.
TarnelResult<std::string> read_stored(Ossel& ossel, std::string_view spec_hex) {
  const std::optional<cas::FileSpec> spec = cas::filespec_from_hex(spec_hex);
  if (!spec) return std::unexpected(TarnelError("That version could not be read."));
  const platform::Bytes bytes = TARNEL_TRY(tarnel::ossel::content::read_whole(ossel, *spec));
  return std::string(bytes.begin(), bytes.end());
}

// No name gives an empty side, so a file that was just added compares as "" against its contents.
// An empty name reads the folder. A result of nothing means that the side cannot be compared,
// being too large or not text.
TarnelResult<std::optional<std::string>> compare_versions(context::Context& context,
                                                          const std::optional<std::string>& name,
                                                          std::string_view path) {
  if (!name) return std::optional<std::string>(std::string());
  Ossel& ossel = *TARNEL_TRY(hosted(context));
  std::optional<std::string> side =
      name->empty() ? TARNEL_TRY(folder_side(context, path)) : TARNEL_TRY(stored_side(ossel, *name, path));
  if (side && !looks_like_text(*side)) return std::optional<std::string>();
  return side;
}

}  // namespace tarnel::verbs::ossel::versions
