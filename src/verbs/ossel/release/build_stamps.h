#pragma once
// What the last release stored of each file its builds left, with the
// file's stamp (inode, modification time, size) as it was read, so that
// publishing again reads and stores only the files whose stamp changed.
// The stamps are kept as a journal in `.tarnel/release-stamps`, keyed by
// the file's path in the game folder; it is only ever a shortcut: a
// missing or damaged file is empty, one that cannot be written is left as
// it was, and a file is taken as unchanged only when its stamp is the one
// recorded, the stamp was not taken within the moments a change could keep
// it, its mode is the same and the store still holds all of its content.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cas/types.h"
#include "error/error.h"
#include "ossel/ossel.h"
#include "platform/file_status.h"
#include "workspace/journal/journal.h"

namespace tarnel::verbs::ossel::release {

class BuildStamps {
 public:
  // The stamps the folder's last release kept.
  static BuildStamps load(const std::filesystem::path& folder);

  // The stored file of the file at `disk` when it is unchanged since it was
  // stored with `mode`; `status` is the file's, read without following a
  // link.
  TarnelResult<std::optional<cas::FileSpec>> unchanged(tarnel::ossel::Ossel& ossel,
                                                       const std::filesystem::path& disk,
                                                       const platform::FileStatus& status, std::uint16_t mode) const;

  // What this release stored of the file at `disk`, whose status was read
  // before its bytes were. Files outside the folder are not kept.
  void record(const std::filesystem::path& disk, const cas::FileSpec& spec, const platform::FileStatus& status);

  // Replaces the kept stamps with this release's alone.
  void save() const;

  // The key of the file at `disk`: its path in the game folder.
  std::optional<std::string> key_of(const std::filesystem::path& disk) const;

 private:
  BuildStamps(workspace::journal::Journal last, workspace::journal::Journal now)
      : last_(std::move(last)), now_(std::move(now)) {}

  workspace::journal::Journal last_;
  workspace::journal::Journal now_;
};

// `.tarnel/release-stamps` in the game folder.
std::filesystem::path build_stamps_path(const std::filesystem::path& folder);

}  // namespace tarnel::verbs::ossel::release
