#pragma once
// PeerServer: lets other computers of the same game on the local network
// take chunks (as Bao slices they verify against the chunk's id) and tree
// blocks out of this computer's store. It never writes to the store.
//
// One accept thread, one detached thread per connection, at most 32 at once,
// and from its first question about chunks two more (chunk_loader.h) that
// read and prove the chunks ahead of the one being written. A connection
// first proves the game's LAN key (lan_key.h), then carries any number of
// questions, one at a time. Dropping the server stops accepting;
// open connections end by themselves (a peer closing, a failure, or no whole
// question within 10 s).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "lan/lan_key.h"
#include "lan/message.h"
#include "lan/outboard_memory.h"
#include "platform/socket_address.h"
#include "platform/tcp.h"
#include "workspace/store/store.h"

namespace tarnel::lan {

inline constexpr std::size_t kMaxConnections = 32;
inline constexpr std::chrono::seconds kQuestionTime{10};
inline constexpr std::chrono::seconds kAnswerGrace{30};
// How long an ended connection waits for the peer to hang up, so that the
// last answer reaches it whole.
inline constexpr std::chrono::seconds kEndGrace{2};
inline constexpr std::uint64_t kBlockAnswerBudget = 16769024;
// What one question may make the server read of its store: the 8 MiB a
// question can ask, plus the two chunks at the ends of its stretches that it
// may ask only in part. Entries beyond are answered absent.
inline constexpr std::uint64_t kChunkLoadBudget = 41943040;
// An answer's small parts (headers, chaining values, short slices) are
// gathered and written in pieces of at least this much, not item by item;
// a run of chunk bytes this long goes out from where the chunk lies.
inline constexpr std::size_t kAnswerWriteLen = 65536;
// Why a connection ended whose answer promised a chunk the store could then
// not read.
inline constexpr const char* kListedChunkUnreadable = "a chunk this computer lists could not be read";
// After a failed accept (out of descriptors, say), the loop waits this long
// instead of spinning.
inline constexpr std::chrono::milliseconds kAcceptPause{50};

// Hears the error that ended a connection; called on that connection's
// thread, so it must be safe to call from several at once.
using ConnectionEnded = std::function<void(const WorkspaceError&)>;

// What the accept thread and the connection threads share.
struct PeerServerShared {
  std::shared_ptr<workspace::store::Store> store;
  std::shared_ptr<const KeyHolder> key;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> served{0};
  std::atomic<std::size_t> active{0};
  ConnectionEnded on_end;
  // The outboards of chunks proven for any connection.
  OutboardMemory outboards;
};

class PeerServer {
 public:
  // Binds `address` (port 0: the system picks one) and starts accepting.
  // Errors that end a connection go to `on_end` when given, else nowhere.
  static WorkspaceResult<PeerServer> start(std::shared_ptr<workspace::store::Store> store,
                                           const platform::SocketAddress& address,
                                           std::shared_ptr<const KeyHolder> key,
                                           ConnectionEnded on_end = {});
  PeerServer(PeerServer&&) noexcept = default;
  PeerServer& operator=(PeerServer&&) = delete;
  // Stops accepting and waits for the accept thread.
  ~PeerServer();

  const platform::SocketAddress& local() const { return local_; }
  // Chunk stretches answered with a slice since the start.
  std::uint64_t served() const { return shared_->served.load(); }
  std::size_t active() const { return shared_->active.load(); }

 private:
  PeerServer(platform::SocketAddress local, std::shared_ptr<PeerServerShared> shared, std::thread accept)
      : local_(local), shared_(std::move(shared)), accept_(std::move(accept)) {}

  platform::SocketAddress local_;
  std::shared_ptr<PeerServerShared> shared_;
  std::thread accept_;
};

// Takes connections until `stopping` is set, handing each to `hand_over`;
// waits kAcceptPause after an accept that failed.
void accept_until_stopped(const std::function<std::expected<platform::TcpStream, std::error_code>()>& accept,
                          const std::function<void(platform::TcpStream)>& hand_over,
                          const std::atomic<bool>& stopping);

// One connection, until it ends: the key's proof, then questions and
// answers. Gives the error that ended it, or success when the peer sent an
// answer (it is then closed unanswered) or there is no key. With
// `outboards`, chunks proven before go out as they lie in their pack.
WorkspaceResult<void> serve_peer(const platform::TcpStream& connection,
                                 workspace::store::Store& store, std::atomic<std::uint64_t>& served,
                                 const KeyHolder& key, OutboardMemory* outboards = nullptr);

// The answer to one question about chunk stretches (the chunk cache kept
// between questions of one connection lives in `cache`), whole, as the
// server writes it item by item; an item that cannot be made is absent.
struct ChunkCache;
StretchAnswer answer_stretches(const AskStretches& ask, workspace::store::Store& store,
                               ChunkCache& cache, std::atomic<std::uint64_t>& served);
BlockAnswer answer_blocks(const AskBlocks& ask, workspace::store::Store& store);

}  // namespace tarnel::lan
