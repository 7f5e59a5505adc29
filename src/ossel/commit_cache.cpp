// Commit records kept in the per-user cache and fetched from the server.

#include <system_error>
#include <vector>

#include "ossel/commit.h"
#include "ossel/ossel.h"
#include "platform/spread.h"
#include "platform/sync.h"
#include "platform/try.h"
#include "workspace/atomic_write.h"
#include "workspace/read_capped.h"

namespace tarnel::ossel {
namespace {

// A record is decoded and written to a file of its own: a few dozen are
// worth a thread.
constexpr std::size_t kRecordsAThread = 32;
// Writing one is a few calls into the file system: a handful are worth a
// thread.
constexpr std::size_t kRecordWritesAThread = 8;

// Cache files are named by the id of their bytes and never change, so the
// write replaces nothing a reader relies on.
TarnelResult<void> keep_in_cache(const Ossel& handle, const cas::Hash32& id,
                                 std::span<const std::uint8_t> bytes, bool durably = true) {
  const std::filesystem::path path = commit_cache_path(handle.store().root(), id);
  std::error_code error;
  const bool made = std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(TarnelError::from(error));
  auto written = workspace::write_file_atomically(path, bytes, durably);
  if (!written) return std::unexpected(TarnelError::from(written.error()));
  // A record is only as durable as the names of the folders that hold it;
  // as with a block's folders, a failed flush only weakens that.
  if (made && durably) {
    const std::filesystem::path records = commit_cache_folder(handle.store().root());
    for (const std::filesystem::path& folder : {records, records.parent_path()})
      (void)platform::sync_folder(folder);
  }
  return {};
}

TarnelError unknown_version() {
  return TarnelError("Tarnel does not know that version.")
      .hint("It is not on this computer, and not on the server.");
}

TarnelError unreadable_save() {
  return TarnelError("A save could not be read.")
      .hint("It may have been made by a newer Tarnel than this one.");
}

TarnelError no_longer_kept() {
  return TarnelError("That version is no longer kept.")
      .hint("Saves that led up to a ship are let go of some time after it. What shipped is kept.");
}

// The record's bytes from the server, kept in the cache; nothing when the
// server let it go.
TarnelResult<std::optional<platform::Bytes>> fetch_from_server(Ossel& handle,
                                                               const cas::Hash32& id) {
  std::shared_ptr<const Tolva> client = TARNEL_TRY(handle.need_server());
  auto answer = client->commit(id);
  if (!answer) {
    if (answer.error().is_gone()) return std::optional<platform::Bytes>();
    if (handle.note_unreachable(answer.error()))
      return std::unexpected(tolva_client::offline_error());
    return std::unexpected(TarnelError::from(std::move(answer.error())));
  }
  if (!*answer) return std::unexpected(unknown_version());
  TARNEL_TRY(keep_in_cache(handle, id, **answer));
  return std::move(*answer);
}

}  // namespace

std::filesystem::path commit_cache_path(const std::filesystem::path& store_root,
                                        const cas::Hash32& id) {
  const std::string hex = id.to_hex();
  return commit_cache_folder(store_root) / hex.substr(0, 2) / hex.substr(2);
}

std::filesystem::path commit_cache_folder(const std::filesystem::path& store_root) {
  return store_root / "commits";
}

TarnelResult<std::pair<cas::Hash32, platform::Bytes>> Commit::record_of(const Commit& commit) {
  platform::Bytes bytes = commit.json();
  if (bytes.size() > kMaxCommitLen)
    return std::unexpected(TarnelError("This changes more files than one save can name."));
  const cas::Hash32 id = commit_id(bytes);
  return std::pair(id, std::move(bytes));
}

TarnelResult<cas::Hash32> Commit::store(Ossel& handle, const Commit& commit) {
  const auto [id, bytes] = TARNEL_TRY(record_of(commit));
  TARNEL_TRY(keep_in_cache(handle, id, bytes));
  return id;
}

TarnelResult<void> Commit::keep_unsynced(
    Ossel& handle, std::span<const std::pair<cas::Hash32, platform::Bytes>> records) {
  std::vector<TarnelResult<void>> results(records.size());
  platform::spread(
      records.size(),
      [&](std::size_t at) {
        results[at] = keep_in_cache(handle, records[at].first, records[at].second, false);
      },
      kRecordWritesAThread);
  for (TarnelResult<void>& result : results)
    if (!result) return result;
  return {};
}

std::optional<platform::Bytes> Commit::read_cached(Ossel& handle, const cas::Hash32& id) {
  auto bytes = workspace::read_capped(commit_cache_path(handle.store().root(), id), kMaxCommitLen);
  if (!bytes || !cas::same_id(commit_id(*bytes), id)) return std::nullopt;
  return std::move(*bytes);
}

TarnelResult<std::optional<Commit>> Commit::fetch(Ossel& handle, const cas::Hash32& id) {
  if (auto known = handle.commits().find(id); known != handle.commits().end()) {
    return std::optional<Commit>(known->second);
  }
  std::optional<platform::Bytes> bytes = read_cached(handle, id);
  if (!bytes) {
    bytes = TARNEL_TRY(fetch_from_server(handle, id));
    if (!bytes) return std::optional<Commit>();
  }
  std::optional<Commit> commit = decode(*bytes);
  if (!commit) return std::unexpected(unreadable_save());
  handle.commits().emplace(id, *commit);
  return commit;
}

TarnelResult<Commit> Ossel::commit(const cas::Hash32& id) {
  std::optional<Commit> found = TARNEL_TRY(Commit::fetch(*this, id));
  if (!found) return std::unexpected(no_longer_kept());
  return std::move(*found);
}

bool Ossel::has_commit(const cas::Hash32& id) {
  if (commits_.contains(id)) return true;
  std::optional<platform::Bytes> bytes = Commit::read_cached(*this, id);
  if (!bytes) return false;
  std::optional<Commit> commit = Commit::decode(*bytes);
  if (commit) commits_.emplace(id, std::move(*commit));
  return commit.has_value();
}

void Ossel::bring_commits(std::span<const cas::Hash32> from, std::size_t count) {
  std::vector<cas::Hash32> wanted;
  for (const cas::Hash32& id : from) {
    if (!has_commit(id)) wanted.push_back(id);
  }
  if (wanted.empty()) return;
  auto client = server();
  if (!client || !*client) return;
  auto answer = (*client)->commits_along(wanted, count);
  if (!answer) {
    note_unreachable(answer.error());
    return;
  }
  // Read and kept several at a time: a page is hundreds of small files.
  struct Kept {
    std::optional<Commit> commit;
    bool kept = false;
  };
  std::vector<Kept> records(answer->size());
  platform::spread(
      records.size(),
      [&](std::size_t at) {
        const auto& [id, bytes] = (*answer)[at];
        records[at].commit = Commit::decode(bytes);
        // Unsynced: a record lost to a power cut is fetched again, and one
        // left half-written never passes the check of its id.
        if (records[at].commit)
          records[at].kept = keep_in_cache(*this, id, bytes, false).has_value();
      },
      kRecordsAThread);
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (!records[at].commit) continue;
    if (!records[at].kept) return;
    commits_.emplace((*answer)[at].first, std::move(*records[at].commit));
  }
}

TarnelResult<cas::Hash32> Ossel::tree_root_of(const cas::Hash32& id) {
  return TARNEL_TRY(commit(id)).tree_root;
}

}  // namespace tarnel::ossel
