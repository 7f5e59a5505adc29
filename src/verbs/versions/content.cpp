/*
 * Finds where the bytes of a file's version are kept, and reads or fetches them. locate answers
 * with a place, a cache key and a size; read takes such a place and loads its bytes. download
 * locates first, fetches only when the content is missing, and locates again to learn the new
 * place. Files and blobs under 1024 bytes are read and tried as large-file pointers, and larger
 * ones are taken as content unread. Hosted games go through the same three calls to their own
 * store.
 */
#include "verbs/versions/content.h"

#include <charconv>
#include <chrono>

#include "platform/file_io.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/file_reads.h"
#include "verbs/large/pointer.h"
#include "verbs/ossel/versions/content.h"
#include "verbs/versions/game_path.h"
#include "verbs/versions/history.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;

// The key is made from size and time, so even a huge file is not read: 2048 bytes modified at 5 ns
// gives "folder-2048-5".
Content folder_content(const fs::path& file, std::uint64_t size) {
  return Content{where::File{file}, "folder-" + std::to_string(size) + "-" + std::to_string(modified_ns(file)), size};
}

// A pointer's content, present or not; nothing for bytes that are no pointer.
TarnelResult<std::optional<Content>> pointed_content(context::Context& context, std::string_view bytes) {
  auto object = TARNEL_TRY(large::find_large_file_object(context.git, bytes));
  if (!object) return std::nullopt;
  // Key and size come from the pointer either way, so they stay the same when a missing file is
  // later downloaded and only the place changes.
  Where place = object->object ? Where(where::File{*object->object}) : Where(where::Missing{});
  return Content{std::move(place), object->oid, object->size};
}

TarnelResult<std::optional<Content>> locate_in_folder(context::Context& context, std::string_view path) {
  fs::path file = TARNEL_TRY(folder_file(context, path));
  std::error_code error;
  // symlink_status looks at the entry itself, so a link counts as no regular file even when it
  // leads to one.
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
  std::uint64_t size = fs::file_size(file, error);
  if (error) return std::nullopt;
  if (size >= kPointerSizeLimit) return folder_content(file, size);
  auto bytes = read_regular_file(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto pointed = TARNEL_TRY(pointed_content(context, *bytes));
  if (pointed) return pointed;
  // Uses the count of bytes just read, which may differ from the earlier size if the file changed
  // in between.
  return folder_content(file, bytes->size());
}

// from_chars takes no leading plus, so one is removed first. The whole text must be digits: "+812"
// gives 812, while "812x", "-5" and an empty text give nothing.
std::optional<std::uint64_t> read_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

TarnelResult<std::optional<Content>> locate_in_revision(context::Context& context, std::string_view version,
                                                        std::string_view path) {
  std::string checked = TARNEL_TRY(game_path(path));
  git::RunOptions options;
  // Given whole and NUL-ended, so that blanks in the path stay part of it.
  options.input = std::string(version) + ":" + checked;
  std::string answer = TARNEL_TRY(context.git.out_with({"cat-file", "--batch-check", "-z"}, options));
  std::vector<std::string_view> pieces = text::split(text::trim(answer), ' ');
  // A found file answers with id, type and size, such as "<id> blob 812". A folder answers "tree",
  // and so counts as having no file.
  if (pieces.size() != 3 || pieces[1] != "blob") return std::nullopt;
  std::string id(pieces[0]);
  std::uint64_t size = read_size(pieces[2]).value_or(0);
  if (size < kPointerSizeLimit) {
    // A failed read is not an error here: the blob is returned as a plain object, and read reports
    // the failure if the bytes are asked for.
    if (auto bytes = context.git.bytes({"cat-file", "blob", id})) {
      auto pointed = TARNEL_TRY(pointed_content(context, *bytes));
      if (pointed) return pointed;
    }
  }
  return Content{where::Object{id}, id, size};
}

// The content id that a version's large file is fetched for: the
// revision's blob, or the folder's pointer file written into git's store.
TarnelResult<std::string> blob_of(context::Context& context, std::string_view version, std::string_view path) {
  if (!version.empty()) {
    auto id = TARNEL_TRY(object_at(context, version, path));
    if (id) return *id;
  }
  fs::path file = TARNEL_TRY(folder_file(context, path));
  // --no-filters stores the pointer text as it stands, so that the blob names the large file to
  // fetch.
  return context.git.out_with({"hash-object", "-w", "--no-filters", "--", text::utf8_lossy(file.string())});
}

// A path must lie in the game folder or the large-file store. When the store's folder cannot be
// found, only the game folder counts.
bool readable_place(context::Context& context, const fs::path& file) {
  if (lies_inside(file, context.folder)) return true;
  auto objects = large::objects_folder(context.git);
  return objects && lies_inside(file, *objects);
}

}  // namespace

std::int64_t modified_ns(const fs::path& file) {
  std::error_code error;
  fs::file_time_type when = fs::last_write_time(file, error);
  if (error) return 0;
  // The file clock may count from another epoch than 1970, so the time is converted to the system
  // clock first.
  auto since_1970 = std::chrono::file_clock::to_sys(when).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count();
}

TarnelResult<std::optional<Content>> locate(context::Context& context, std::string_view version,
                                            std::string_view path) {
  // A hosted version is read from the store, but a path through a linked
  // folder is refused all the same: it names no file of the game.
  if (context.ossel) {
    TARNEL_TRY(folder_file(context, path));
    return ossel::versions::find_version(context, version, path);
  }
  if (version.empty()) return locate_in_folder(context, path);
  return locate_in_revision(context, version, path);
}

TarnelResult<std::string> read(context::Context& context, const Where& place) {
  // The hosted case must come before git's: there an object's id belongs to the hosted store, and
  // git would not know it.
  if (const auto* object = std::get_if<where::Object>(&place); object && context.ossel) {
    return ossel::versions::read_stored(*context.ossel, object->id);
  }
  if (const auto* object = std::get_if<where::Object>(&place)) {
    auto bytes = context.git.bytes({"cat-file", "blob", object->id});
    if (!bytes) return std::unexpected(TarnelError("That version could not be read."));
    return std::move(*bytes);
  }
  if (const auto* file = std::get_if<where::File>(&place)) {
    if (!readable_place(context, file->path)) return std::unexpected(TarnelError("That version could not be read."));
    return read_regular_file(file->path);
  }
  return std::unexpected(TarnelError("That version's content is not on this computer yet."));
}

TarnelResult<std::optional<Content>> download(context::Context& context, std::string_view version,
                                              std::string_view path) {
  if (context.ossel) {
    TARNEL_TRY(folder_file(context, path));
    return ossel::versions::download_version(context, version, path);
  }
  // Content that is here already, or that is no large file, needs no
  // fetch: that keeps the network out of it.
  auto found = TARNEL_TRY(locate(context, version, path));
  if (!found || !std::holds_alternative<where::Missing>(found->place)) return found;
  std::string blob = TARNEL_TRY(blob_of(context, version, path));
  auto failure = TARNEL_TRY(large::fetch_version_content(context, blob));
  if (failure) return std::unexpected(not_downloaded(path, *failure));
  // Normally gives the fetched object as a File now. It can still be Missing if the content did
  // not arrive, which callers have to check.
  return locate(context, version, path);
}

TarnelError not_downloaded(std::string_view path, std::string_view details) {
  return TarnelError("That version of " + std::string(path) + " is a large file whose content could not be downloaded.")
      .hint("Check your internet connection and try again.")
      .details(details);
}

}  // namespace tarnel::verbs::versions
