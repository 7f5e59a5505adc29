#pragma once
// Versions of a hosted game as trees from each file's path to its entry (a
// file, or a clash of weighted versions), and the stored files they name:
// looking up a path, listing every file, writing changes as a new version,
// reading a stored file whole, and storing files of the folder. Trees are
// read through the handle's Blocks, so what this computer lacks is fetched
// as it is needed.
//
// An entry whose key is not a safe game path ("..", an empty part, ".git"
// or ".tarnel" in any spelling) is never handed to a caller.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "platform/bytes.h"
#include "tree/conflict.h"
#include "workspace/journal/journal.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::ossel::content {

using tree::conflict::EntryValue;

// A file read whole holds at most this many bytes.
inline constexpr std::uint64_t kMaxWholeFileLen = 268435456;

// One file of the folder as it was stored.
struct StoredFile {
  std::string path;
  cas::FileSpec spec;
  workspace::journal::Stamp stamp;  // as read just before storing
  friend bool operator==(const StoredFile&, const StoredFile&) = default;
};

TarnelResult<std::optional<EntryValue>> entry_at(Ossel& handle, const cas::Hash32& root,
                                                 std::string_view path);
// The path's entry in each tree, in the order of `roots`: the trees are
// read a level at a time, and each level's blocks this computer lacks are
// fetched together, so many versions cost a few requests, not one a block.
TarnelResult<std::vector<std::optional<EntryValue>>> entries_at(Ossel& handle,
                                                                std::span<const cas::Hash32> roots,
                                                                std::string_view path);
// The path's file; nothing when it is absent or in clash.
TarnelResult<std::optional<cas::FileSpec>> file_at(Ossel& handle, const cas::Hash32& root,
                                                   std::string_view path);
// Every entry in path order.
TarnelResult<std::vector<std::pair<std::string, EntryValue>>> files_under(Ossel& handle,
                                                                          const cas::Hash32& root);

// Writes the files (a path without a spec is removed), then each clash
// record merged into one entry, and gives the new root.
TarnelResult<cas::Hash32> write_entries(
    Ossel& handle, const cas::Hash32& root,
    const std::map<std::string, std::optional<cas::FileSpec>>& files,
    std::span<const Clash> clashes);

// The stored file's bytes, rebuilt from its canonical stream when it was
// stored unwrapped. A file longer than kMaxWholeFileLen is refused before
// anything is fetched.
TarnelResult<platform::Bytes> read_whole(Ossel& handle, const cas::FileSpec& spec);

// Whether this computer's store holds all of the stored file's content. A
// file map it lacks counts as content not here: looking never fetches.
TarnelResult<bool> held_whole(Ossel& handle, const cas::FileSpec& spec);

// Whether the stored file counts as text, judged as a working file is: never
// for the kinds that are not combined line by line, always for scenes and
// when no version is given, else when no NUL is among the first
// tree::kTextWindowLen bytes of its first chunk. A file whose first
// chunk this computer lacks, or that cannot be listed, counts as text;
// nothing is fetched.
bool stored_looks_like_text(Ossel& handle, std::string_view path,
                            const std::optional<cas::FileSpec>& spec);

// Stores the regular files among `paths` (relative to the folder) in one
// batch; paths that are gone or not regular files give no record. A file
// whose stamp moved while it was read (something was writing it) is read
// again, a few times at most; one that never held still gives no record
// either, and its path goes to `unsteady` when given.
TarnelResult<std::vector<StoredFile>> store_files(Ossel& handle, std::span<const std::string> paths,
                                                  std::vector<std::string>* unsteady = nullptr);

}  // namespace tarnel::ossel::content
