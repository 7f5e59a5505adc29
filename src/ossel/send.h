#pragma once
// Sending saves to the server: before a ref may point to a commit, the
// server must hold the commit record, the blocks of its version tree and of
// its files' file maps, and every chunk of every file. The senders ask the
// server what it lacks, read only that from the handle's per-user store,
// and upload it in packs through the PackSender, which fills and uploads one
// pack after another.
//
// Nothing sent is ever taken back: a sender that fails halfway leaves what
// it uploaded on the server, and the next run skips it.

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "tolva_client/error.h"
#include "tolva_client/packer.h"
#include "tolva_client/tolva.h"
#include "tree/error.h"
#include "workspace/error.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::ossel::send {

// The failure of every sender. Offline: the server could not be reached,
// or answered HTTP 429, 500, 502, 503 or 504; the caller treats the game as
// offline for the rest of its operation. Otherwise an error.
class Failed {
 public:
  // An error that is no offline failure.
  Failed(TarnelError error) : error_(std::move(error)) {}  // NOLINT: converts for TARNEL_TRY

  static Failed offline() { return Failed(); }
  static Failed from(tolva_client::TolvaError error);
  static Failed from(tree::TreeError error) { return TarnelError::from(std::move(error)); }
  static Failed from(workspace::WorkspaceError error) { return TarnelError::from(std::move(error)); }

  bool is_offline() const { return !error_.has_value(); }
  // The error; for an offline failure, "Could not reach Tarnel.".
  TarnelError error() const;

  friend bool operator==(const Failed&, const Failed&) = default;

 private:
  Failed() = default;
  std::optional<TarnelError> error_;
};

template <typename T>
using SendResult = std::expected<T, Failed>;

// One report of a sending in progress: the files listed (both the files
// done and the files in all, as the size of the whole is not known ahead)
// and the bytes of the packs uploaded so far.
struct SendReport {
  std::uint64_t files = 0;
  std::uint64_t sent_bytes = 0;
  friend bool operator==(const SendReport&, const SendReport&) = default;
};

// Called once per uploaded pack, then with nothing when the sending is done.
// May be empty.
using SendProgress = std::function<void(const std::optional<SendReport>&)>;

// Asked before each pack is uploaded: an error stops the sending there, and
// the packs already uploaded stay on the server, named by nothing. May be
// empty.
using SendStop = std::function<TarnelResult<void>()>;

// A piece to pack: its id and bytes, which the caller keeps alive.
struct Piece {
  cas::Hash32 id;
  std::span<const std::uint8_t> bytes;
};

// One run of uploading: pieces go into a Packer until it is full, then the
// pack is uploaded and a new one begun. An upload runs on a thread of its
// own while the next pack fills, and the next upload waits for it, so the
// server still gets one request at a time. The client and the progress
// callback must outlive the sender; a sender dropped early waits for its
// upload under way.
class PackSender {
 public:
  PackSender(const tolva_client::Tolva& client, const SendProgress& progress, std::uint64_t files,
             const SendStop& stop = {})
      : client_(client), progress_(progress), stop_(stop), files_(files) {}
  PackSender(const PackSender&) = delete;
  PackSender& operator=(const PackSender&) = delete;

  // Adds the piece, uploading the pack first when the piece does not fit.
  SendResult<void> pack_chunk(const cas::Hash32& id, std::span<const std::uint8_t> bytes);
  // pack_chunk of each piece in turn, their stored forms made several at a
  // time beforehand: what is uploaded, and when, is the same.
  SendResult<void> pack_pieces(std::span<const Piece> pieces);
  // Begins uploading the pack being filled, when it holds anything, once the
  // upload before it has ended.
  SendResult<void> flush_pack();
  // Uploads what is left and waits for it.
  SendResult<void> finish();

  // The ids of the packs uploaded so far, in upload order.
  const std::vector<cas::Hash32>& packs() const { return packs_; }
  std::uint64_t sent_bytes() const { return sent_bytes_; }

 private:
  struct Upload {
    cas::Hash32 id;
    std::uint64_t size = 0;
    std::future<tolva_client::TolvaResult<void>> done;
  };
  // Waits for the upload under way and counts it.
  SendResult<void> settle();
  SendResult<void> pack_stored(const Piece& piece, const tolva_client::StoredForm& form);

  tolva_client::Packer packer_;
  std::optional<Upload> uploading_;
  std::vector<cas::Hash32> packs_;
  const tolva_client::Tolva& client_;
  const SendProgress& progress_;
  const SendStop& stop_;
  std::uint64_t sent_bytes_ = 0;
  std::uint64_t files_ = 0;
};

// Each sender gives the ids of the packs it uploaded, in upload order, and
// reports through `progress` once per pack and once when done.

// The content of the version trees under `roots` and of the `extra` files
// that a commit needs but its tree does not name (clash drafts).
SendResult<std::vector<cas::Hash32>> send_trees(Ossel& handle, const tolva_client::Tolva& client,
                                                std::span<const cas::Hash32> roots,
                                                std::span<const cas::FileSpec> extra,
                                                const SendProgress& progress = {},
                                                const SendStop& stop = {});
// The commit's content, then the commit itself with `packs` set to what was
// uploaded for it (so that its id names them); gives its id.
SendResult<cas::Hash32> send_commit(Ossel& handle, const tolva_client::Tolva& client,
                                    Commit& commit, const SendProgress& progress = {},
                                    const SendStop& stop = {});
// The saves from `head` back to `stop` (a commit the server holds), each
// after its parents; records are sent as cached. Begins, ships and undos end
// the walk, as do records this computer lacks or cannot read.
SendResult<std::vector<cas::Hash32>> send_work(Ossel& handle, const tolva_client::Tolva& client,
                                               const cas::Hash32& head,
                                               const std::optional<cas::Hash32>& stop,
                                               const SendProgress& progress = {},
                                               const SendStop& stop_sending = {});

// One save waiting to be sent: its id and its parents.
struct Waiting {
  cas::Hash32 id;
  std::vector<cas::Hash32> parents;
};

// The positions of the saves in the order they may be sent: in passes, each
// taking, in list order, every save none of whose parents is still waiting,
// so that no save goes before a parent of its own among them. "The saves of
// this work lead back to themselves." when a pass finds none ready.
TarnelResult<std::vector<std::size_t>> parents_first(std::span<const Waiting> saves);

}  // namespace tarnel::ossel::send
