/*
 * Lays out a git folder on disk and fills it with named files and loose objects. Layout::create
 * makes the folders first and then writes the mark and the config through write_file. write_object
 * hashes the bytes that object_bytes builds and stores them compressed under object_path. Both
 * ways of writing end in replace, which makes the parent folder before it swaps the file in whole.
 */
#include "git_bridge/layout.h"

#include <system_error>

#include "dewrap/deflate.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "workspace/atomic_write.h"

namespace tarnel::git_bridge {
namespace {

constexpr std::string_view kMarkText = "Tarnel writes this folder, and nothing is read back from it.\n";
constexpr std::uint8_t kObjectLevel = 6;

constexpr std::string_view kFolders[] = {"objects/info", "objects/pack", "refs/heads", "refs/tags", "info"};

// With gc.auto at 0 git does not pack loose objects on its own, and has_object looks for loose
// files only.
std::string config_text(bool bare) {
  return std::string("[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = ") +
         (bare ? "true" : "false") + "\n[gc]\n\tauto = 0\n";
}

TarnelResult<void> make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(TarnelError::from(error));
  return {};
}

TarnelResult<void> replace(const std::filesystem::path& target, std::string_view bytes) {
  TARNEL_TRY(make_folders(target.parent_path()));
  if (auto written = workspace::write_file_atomically(target, bytes, false); !written) {
    return std::unexpected(TarnelError::from(written.error()));
  }
  return {};
}

}  // namespace

bool is_own(const std::filesystem::path& folder) {
  // The entry itself is looked at, so a symbolic link or a folder bearing the mark's name does not
  // count.
  auto mark = platform::status_no_follow(folder / kMarkFile);
  return mark && mark->kind == platform::EntryKind::File;
}

TarnelResult<Layout> Layout::create(const std::filesystem::path& folder, bool bare) {
  Layout layout(folder);
  for (std::string_view name : kFolders) TARNEL_TRY(make_folders(folder / name));
  TARNEL_TRY(layout.write_file(kMarkFile, kMarkText));
  TARNEL_TRY(layout.write_file("config", config_text(bare)));
  return layout;
}

TarnelResult<void> Layout::write_file(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path target = folder_ / name;
  // A file that cannot be read counts as different and is written.
  if (auto present = platform::read_file(target); present && *present == bytes) return {};
  return replace(target, bytes);
}

std::filesystem::path Layout::object_path(const ObjectId& id) const {
  const std::string hex = hex_of(id);
  // An id starting with "ab12" lies in objects/ab/ under a name starting with "12".
  return folder_ / "objects" / hex.substr(0, 2) / hex.substr(2);
}

bool Layout::has_object(const ObjectId& id) const {
  return platform::status_no_follow(object_path(id)).has_value();
}

TarnelResult<ObjectId> Layout::write_object(std::string_view kind, std::span<const std::uint8_t> payload) const {
  const platform::Bytes bytes = object_bytes(kind, payload);
  const ObjectId id = sha1::digest(bytes);
  // The id is taken over the uncompressed bytes, so an object already present is found before any
  // time goes into compressing.
  if (has_object(id)) return id;
  const platform::Bytes packed = dewrap::deflate::compress_zlib_with_dict(bytes, std::nullopt, kObjectLevel);
  TARNEL_TRY(replace(object_path(id), std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size())));
  return id;
}

}  // namespace tarnel::git_bridge
