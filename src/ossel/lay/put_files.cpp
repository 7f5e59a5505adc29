#include "ossel/lay/put_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "ossel/content.h"
#include "ossel/lay/remove.h"
#include "ossel/lay/unsaved_in_the_way.h"
#include "ossel/lay/written_ahead.h"
#include "ossel/ossel.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "workspace/path_rules.h"

namespace tarnel::ossel {
namespace {

using workspace::journal::Journal;
using workspace::journal::Stamp;

// Links, folders and submodules: anything but a regular file.
constexpr std::uint16_t kNotARegularFile = 070000;

// Threads writing the files of a lay ahead of the one placing them: the
// store's reads and the file system's writes overlap on a few, and more
// only queue on the disk.
constexpr std::size_t kLayWorkers = 4;

TarnelError io_failure(std::error_code error) {
  return TarnelError::from(error);
}

TarnelResult<void> io_result(std::error_code error) {
  if (error) return std::unexpected(io_failure(error));
  return {};
}

TarnelResult<void> checked_path(std::string_view path) {
  auto safe = workspace::safe_path(path);
  if (!safe) return std::unexpected(TarnelError::from(std::move(safe.error())));
  return {};
}

TarnelResult<platform::UniqueFd> create_new(const std::filesystem::path& destination) {
  platform::UniqueFd file(
      platform::open_retrying(destination, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (!file.valid()) return std::unexpected(io_failure(platform::last_error()));
  return file;
}

TarnelResult<void> write_rebuilt(Ossel& ossel, const cas::FileSpec& spec,
                                 const std::filesystem::path& destination) {
  const platform::Bytes bytes = TARNEL_TRY(content::read_whole(ossel, spec));
  platform::UniqueFd file = TARNEL_TRY(create_new(destination));
  return io_result(platform::write_all(file.get(), bytes));
}

// The permissions by the mode's execute bits, and the time set back, on the
// file just written (read-only when the store laid it).
TarnelResult<Stamp> finish_laid(const cas::FileSpec& spec,
                                const std::filesystem::path& destination) {
  platform::UniqueFd file(platform::open_retrying(destination, O_RDONLY | O_NOFOLLOW));
  if (!file.valid()) return std::unexpected(io_failure(platform::last_error()));
  const mode_t permissions = (spec.mode & 0111) != 0 ? 0755 : 0644;
  if (::fchmod(file.get(), permissions) != 0)
    return std::unexpected(io_failure(platform::last_error()));
  const std::int64_t set_back = workspace::journal::wall_clock_ns() - kLaidFileAgeNs;
  TARNEL_TRY(io_result(platform::set_modified_only_ns(file.get(), set_back)));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(io_failure(platform::last_error()));
  return Stamp{static_cast<std::uint64_t>(info.st_ino),
               platform::saturating_ns(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
               static_cast<std::uint64_t>(info.st_size)};
}

TarnelResult<void> refuse_other_kinds(const cas::FileSpec& spec) {
  if ((spec.mode & kNotARegularFile) == 0) return {};
  return std::unexpected(TarnelError(
      "A file of this game is a kind that Tarnel does not put in a folder, such as a link."));
}

// Moves the file written at `temp` to its path.
TarnelResult<void> place_file(Ossel& ossel, const Journal& journal, const PathSpec& file,
                              const std::filesystem::path& temp) {
  // The person may have saved over the file since the lay looked at it.
  const std::vector<std::string> unsaved = ossel.unsaved_among(journal, std::span(&file.first, 1));
  if (!unsaved.empty()) return std::unexpected(unsaved_in_the_way(ossel, unsaved));
  return folder_in_the_way(ossel, temp, file.first);
}

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

std::filesystem::path lay_temp_name(const Ossel& ossel) {
  return platform::hidden_random_temp_name(ossel.folder() / ".tarnel" / "file");
}

TarnelResult<void> not_a_folder_here(const Ossel& ossel, std::string_view path,
                                     KnownFolders& known) {
  const std::string_view parent = parent_of(path);
  if (parent.empty() || known.contains(parent)) return {};
  TARNEL_TRY(not_a_folder_here(ossel, parent, known));
  const std::filesystem::path at = ossel.folder() / parent;
  auto status = platform::status_no_follow(at);
  if (!status) {
    if (status.error() != std::errc::no_such_file_or_directory)
      return std::unexpected(io_failure(status.error()));
    if (::mkdir(at.c_str(), 0777) != 0) return std::unexpected(io_failure(platform::last_error()));
  } else if (status->kind != platform::EntryKind::Folder) {
    return std::unexpected(TarnelError(at.string() + " is not a folder here, so " +
                                       std::string(path) + " cannot be put in it."));
  }
  known.emplace(parent);
  return {};
}

// A rename moves a file over anything but a folder, so the folder is looked
// for only when one is in the way.
TarnelResult<void> folder_in_the_way(const Ossel& ossel, const std::filesystem::path& temp,
                                     std::string_view path) {
  const std::filesystem::path destination = ossel.folder() / path;
  if (::rename(temp.c_str(), destination.c_str()) == 0) return {};
  if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST)
    return std::unexpected(io_failure(platform::last_error()));
  if (::rmdir(destination.c_str()) != 0) {
    return std::unexpected(
        TarnelError(std::string(path) +
                    " is a folder here with files in it, and a file for teammates.")
            .hint("Rename or move the folder, then try again."));
  }
  if (::rename(temp.c_str(), destination.c_str()) != 0)
    return std::unexpected(io_failure(platform::last_error()));
  return {};
}

TarnelResult<Stamp> lay_stored_file(Store& store, const cas::FileSpec& spec,
                                    const std::filesystem::path& destination,
                                    platform::Bytes& buffer) {
  TARNEL_TRY(refuse_other_kinds(spec));
  // A file of one chunk gains nothing from the cache a clone is made from.
  workspace::WorkspaceResult<void> written;
  if (spec.mapped && spec.size > 0) {
    if (auto laid = store.lay_file(spec, destination, buffer); !laid)
      written = std::unexpected(std::move(laid.error()));
  } else {
    written = store.write_new_file(spec, destination, buffer);
  }
  if (!written) return std::unexpected(TarnelError::from(std::move(written.error())));
  return finish_laid(spec, destination);
}

TarnelResult<Stamp> lay_one_file(Ossel& ossel, const cas::FileSpec& spec,
                                 const std::filesystem::path& destination) {
  if (!spec.recipe) {
    std::shared_ptr<Store> store = TARNEL_TRY(ossel.quick());
    platform::Bytes buffer;
    return lay_stored_file(*store, spec, destination, buffer);
  }
  TARNEL_TRY(refuse_other_kinds(spec));
  TARNEL_TRY(write_rebuilt(ossel, spec, destination));
  return finish_laid(spec, destination);
}

TarnelResult<void> put_files_watched(Ossel& ossel, Journal& journal,
                                     std::span<const PathSpec> files, const LayWatch& watch) {
  if (files.empty()) return {};
  std::shared_ptr<Store> store = TARNEL_TRY(ossel.quick());
  WrittenAhead ahead(ossel, std::move(store), files, kLayWorkers);
  KnownFolders known;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PathSpec& file = files[i];
    TARNEL_TRY(checked_path(file.first));
    TARNEL_TRY(not_a_folder_here(ossel, file.first, known));
    const LaidTemp laid = TARNEL_TRY(ahead.take(i));
    if (auto placed = place_file(ossel, journal, file, laid.temp); !placed) {
      std::error_code ignored;
      std::filesystem::remove(laid.temp, ignored);
      return placed;
    }
    // A rename keeps the inode, size and time the stamp is made of.
    auto recorded = journal.record(file.first, file.second, laid.stamp);
    if (!recorded) return std::unexpected(TarnelError::from(std::move(recorded.error())));
    if (watch) watch(LayStep::Written);
  }
  return {};
}

TarnelResult<void> Ossel::put_files(Journal& journal, std::span<const PathSpec> files) {
  return put_files_watched(*this, journal, files, LayWatch());
}

TarnelResult<void> Ossel::fill_in(Journal& journal, std::span<const PathSpec> files,
                                  const FetchProgress& progress) {
  std::vector<cas::FileSpec> specs;
  for (const PathSpec& file : files) specs.push_back(file.second);
  TARNEL_TRY(bring_maps(specs, progress));
  std::vector<PathSpec> missing;
  for (const PathSpec& file : files) {
    if (!platform::status_no_follow(folder_ / file.first)) missing.push_back(file);
  }
  return put_files(journal, missing);
}

TarnelResult<void> put_one_path(Ossel& ossel, Journal& journal, std::string_view path,
                                const std::optional<cas::FileSpec>& spec) {
  if (!spec) return remove_from_folder(ossel, journal, path);
  TARNEL_TRY(ossel.bring_maps(std::span(&*spec, 1), FetchProgress()));
  TARNEL_TRY(checked_path(path));
  const PathSpec file{std::string(path), *spec};
  return ossel.put_files(journal, std::span(&file, 1));
}

TarnelResult<void> record_laid(Journal& journal,
                               const std::map<std::string, std::optional<LaidFile>>& files) {
  for (const auto& [path, laid] : files) {
    if (!laid) {
      journal.forget(path);
      continue;
    }
    auto recorded = journal.record(path, laid->first, laid->second);
    if (!recorded) return std::unexpected(TarnelError::from(std::move(recorded.error())));
  }
  return {};
}

}  // namespace tarnel::ossel
