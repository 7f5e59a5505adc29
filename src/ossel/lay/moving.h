#pragma once
// The moving record: what a lay in progress is doing to the folder, written
// before it changes the first file so that a lay cut short can always be put
// back. Beside it lies `journal-before`, the journal as it stood before the
// first lay of the record, in its own byte form.
//
// `.tarnel/moving` is one compact JSON object, keys in this order:
//   {"from": hex, "to": [hex, ...], "laid": {path: [filespec hex, ...], ...}}
// "from" is the tree the folder stood on when the record was begun, "to" the
// trees laid since in order, "laid" the files made for paths in clash (in
// no tree), paths ascending. Ids are 64 hexadecimal digits (written lower
// case), a FileSpec the hexadecimal of its byte form.
//
// Both files are written through a temporary file and a rename, durably. A
// folder holds at most one record; while it is there every lay appends to
// it, so one roll back undoes every lay since `from`.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/error.h"
#include "workspace/journal/journal.h"

namespace tarnel::ossel {

class Ossel;

// A moving file longer than this is never read: a record lists only the
// files made for clashes.
inline constexpr std::uint64_t kMaxMovingLen = 67108864;

struct Moving {
  cas::Hash32 from;
  std::vector<cas::Hash32> to;
  std::map<std::string, std::vector<cas::FileSpec>> laid;

  // `.tarnel/moving` of the handle's folder.
  static std::filesystem::path path(const Ossel& ossel);
  // Nothing unless the text is a whole record.
  static std::optional<Moving> read(std::string_view text);
  std::string to_text() const;
  // Replaces the folder's record atomically and durably.
  TarnelResult<void> write(const Ossel& ossel) const;
  // Removes `moving`, then `journal-before`; failures, a missing file among
  // them, are ignored.
  static void clear(const Ossel& ossel);

  friend bool operator==(const Moving&, const Moving&) = default;
};

// `.tarnel/journal-before` of the handle's folder.
std::filesystem::path journal_before_path(const Ossel& ossel);

// Writes the journal's byte form as `journal-before`, atomically and durably.
TarnelResult<void> write_journal_before(const Ossel& ossel,
                                        const workspace::journal::Journal& journal);

// The folder's record; nothing when the file is missing, cannot be read or
// is not a record. Never fails.
std::optional<Moving> read_state_file(const Ossel& ossel);

}  // namespace tarnel::ossel
