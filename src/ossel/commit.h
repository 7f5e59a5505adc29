#pragma once
// Commit: one version of a hosted game. A compact JSON record naming the
// version's tree, its parents, the packs that carried its new content, who
// made it and why, and the paths it leaves in clash. Its id is the BLAKE3
// key derivation under "tarnel.ossel.commit.v1" of its exact bytes, so
// anyone holding the bytes can check them.
//
// Written form: one object, compact, no line feed, keys in exactly this
// order:
//   format (1), kind, tree_root, parents, packs, modified_targets, work,
//   title, author, email, agent, saved_by, message, when, base, number,
//   has_conflicts, clashes, undoes, release (only when there is one)
// Absent optional values are null; ids are 64 lower-case hex digits. A clash
// object: path, kind, base, mine, theirs, begun, draft, parts; a side is
// null or the hex of its FileSpec's byte form.
//
// Reading is lenient member by member where the record stays meaningful
// (a missing list is empty, a mistyped text is empty) and refuses the whole
// record where it would not (another format, an unknown kind, a bad id, a
// clash that does not read). Texts are cleaned of control characters, so a
// record read and written again may get another id.
//
// The commit cache keeps one file per record in the per-user store:
// <store>/commits/<2 hex>/<62 hex>, holding the record's exact bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/conflict_entry.h"
#include "error/error.h"
#include "json/json.h"
#include "platform/bytes.h"
#include "release/record.h"

namespace tarnel::ossel {

class Ossel;

inline constexpr std::string_view kCommitContext = "tarnel.ossel.commit.v1";
inline constexpr std::int64_t kCommitFormat = 1;
// A record longer than this is never written or read.
inline constexpr std::size_t kMaxCommitLen = 16777216;

enum class CommitKind : std::uint8_t { Begin, Save, Combine, Ship, Undo, Restore, Release };

// "begin", "save", "combine", "ship", "undo", "restore", "release".
std::string_view commit_kind_text(CommitKind kind);
std::optional<CommitKind> commit_kind_of(std::string_view text);
// "text", "binary", "scene", "deleted_by_me", "deleted_by_them".
std::string_view clash_kind_text(ClashKind kind);
std::optional<ClashKind> clash_kind_of(std::string_view text);

// One path left in clash by a version.
struct Clash {
  std::string path;  // a safe game path
  ClashKind kind = ClashKind::SameLines;
  std::optional<cas::FileSpec> base;
  std::optional<cas::FileSpec> mine;
  std::optional<cas::FileSpec> theirs;
  bool begun = false;
  std::optional<cas::FileSpec> draft;  // the version being made while settling
  std::vector<std::string> parts;      // the scene parts concerned

  Json to_json() const;
  // Nothing unless the kind is known, the path is a safe game path and
  // every side present is the hex of a whole FileSpec.
  static std::optional<Clash> from_json(const Json& value);

  friend bool operator==(const Clash&, const Clash&) = default;
};

// Whether two records describe the same open clash: the same path, kind and
// begun flag, and the same versions on every side, the draft included.
// The parts only describe the clash and are left out.
bool clash_eq(const Clash& a, const Clash& b);

struct Commit {
  CommitKind kind = CommitKind::Save;
  cas::Hash32 tree_root;
  std::vector<cas::Hash32> parents;
  std::vector<cas::Hash32> packs;
  std::vector<std::string> modified_targets;
  std::optional<std::string> work;
  std::string title;
  std::string author;
  std::string email;
  std::optional<std::string> agent;
  std::optional<std::string> saved_by;
  std::string message;
  std::int64_t when = 0;  // seconds since 1970
  std::optional<cas::Hash32> base;
  std::uint64_t number = 0;
  std::vector<Clash> clashes;
  std::optional<cas::Hash32> undoes;
  std::optional<release::Release> release;

  // The record's bytes.
  platform::Bytes json() const;
  // Nothing for bytes that are not a record of this format.
  static std::optional<Commit> decode(std::span<const std::uint8_t> bytes);

  // Writes the record into the commit cache, durably, and gives its id.
  static TarnelResult<cas::Hash32> store(Ossel& handle, const Commit& commit);
  // The record's id and bytes, refused as store refuses them, written by
  // nothing yet.
  static TarnelResult<std::pair<cas::Hash32, platform::Bytes>> record_of(const Commit& commit);
  // Records from record_of written into the cache side by side without
  // waiting on the disk, for a writer of many records in a row that flushes
  // them together (their files: commit_cache_path, and commit_cache_folder,
  // which names the folders that hold them): until then they are only
  // as safe as any file not yet flushed, so nothing durable may name one
  // before that. The first that cannot be written, in order, is the failure.
  static TarnelResult<void> keep_unsynced(
      Ossel& handle, std::span<const std::pair<cas::Hash32, platform::Bytes>> records);
  // The cached record's bytes when the cache holds a file of this id whose
  // bytes have it; nothing otherwise.
  static std::optional<platform::Bytes> read_cached(Ossel& handle, const cas::Hash32& id);
  // The record from the handle, the cache or the server; nothing when the
  // server no longer keeps it.
  static TarnelResult<std::optional<Commit>> fetch(Ossel& handle, const cas::Hash32& id);

  friend bool operator==(const Commit&, const Commit&) = default;
};

// The id of a record's bytes.
cas::Hash32 commit_id(std::span<const std::uint8_t> record);

// Where the cache keeps the record of `id` in the store rooted at `store_root`.
std::filesystem::path commit_cache_path(const std::filesystem::path& store_root,
                                        const cas::Hash32& id);
// The folder of the cache's folders of records.
std::filesystem::path commit_cache_folder(const std::filesystem::path& store_root);

}  // namespace tarnel::ossel
