#pragma once
// The operation log of a hosted game folder: immutable records chained by
// the id of their predecessor, a head file naming the newest, and a lock
// file that serialises appends across processes and threads.
//
// On disk, inside the log's folder:
//   ops/   the records, one block per OpId (ops/<2 digits>/<62 digits>), synced
//   head   the newest record's id: 64 hex digits and "\n"; missing while empty
//   lock   an empty file held with an exclusive flock while appending
//
// Readers take no lock: the head is replaced by rename and records never
// change, so a reader sees the old head or the new one, and the record it
// names is already stored.

#include <filesystem>
#include <optional>
#include <string_view>

#include "tree/fs_block_store.h"
#include "tree/op_record.h"

namespace tarnel::tree::oplog {

class OpLog {
 public:
  // Creates the folder and its parents; reads nothing.
  static TreeResult<OpLog> open(const std::filesystem::path& folder);

  TreeResult<std::optional<OpId>> head_id() const;
  TreeResult<std::optional<Op>> head();
  TreeResult<Op> read(const OpId& id);
  // Appends a record made now, with the current head as its previous, and
  // makes it the head.
  TreeResult<Op> record(std::string_view verb, const View& view);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  OpLog(std::filesystem::path folder, FsBlockStore store)
      : folder_(std::move(folder)), store_(std::move(store)) {}

  TreeResult<void> write_head(const OpId& id);

  std::filesystem::path folder_;
  FsBlockStore store_;
};

}  // namespace tarnel::tree::oplog
