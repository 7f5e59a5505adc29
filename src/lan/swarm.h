#pragma once
// Swarm: the asking side of the peer protocol. Asks the known peers one
// after another, in the order they were added, for what is still missing;
// verifies every answer against the id it was asked for (chunk stretches as
// Bao slices, blocks by their node id); hands each whole chunk or block to
// its caller; and passes over a peer that has nothing more, fails, lies or
// runs out of time. A peer that sent something wrong is never asked again by
// this Swarm.
//
// A fetch runs on its caller's thread, which puts chunks together and hands
// them on; while a peer's stretches come, two more threads read them and
// check their slices ahead of it (answer_pipeline.h). Peers may be added and
// the report read from other threads meanwhile. Without the game's LAN key
// nobody is asked.
//
// A turn that asks a peer more than one question about chunks, with no
// deadline over it, spreads its questions over several connections to that
// peer, each proving the key and each with its own reading and checking
// threads here and its own writing and loading threads at the peer: over
// one stream, the copying at its two ends and the hashing behind them each
// wait on a thread or two. The answers are still judged, and the chunks
// handed on, in the order the questions were asked, so what a turn delivers
// and how the peer is judged do not depend on how many connections carried
// it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "lan/lan_key.h"
#include "lan/message.h"
#include "lan/timed.h"
#include "platform/socket_address.h"
#include "workspace/error.h"

namespace tarnel::lan {

inline constexpr std::uint32_t kPieceLen = 262144;
inline constexpr std::chrono::milliseconds kDialTime{750};
inline constexpr std::chrono::seconds kDefaultGrace{10};
inline constexpr std::size_t kBlocksPerQuestion = 8;
inline constexpr const char* kStretchesOutOfOrder = "its stretches do not follow one another";
inline constexpr const char* kNodeNotItsId = "the node's bytes do not match its id";
// A peer serves 32 connections at once: eight askers spreading their turns
// fill it, and a ninth gets what is free, at least one when any is.
inline constexpr std::size_t kConnectionsPerPeer = 4;
// How long a connection past a turn's first may take to connect, and then
// to prove the key; the turn goes on with those it has. A peer that serves
// one connection at a time thus costs the turn this once.
inline constexpr std::chrono::milliseconds kExtraConnectionTime{1000};

// One exchange a peer spoiled.
struct Refused {
  std::string reason;
  cas::Hash32 id;
  platform::SocketAddress peer;
};

struct Report {
  std::vector<Refused> refusals;
  // Peers that did not connect or stopped answering where time was not to blame.
  std::vector<platform::SocketAddress> unreachable;
  std::uint64_t chunks_delivered = 0;
  std::uint64_t blocks_delivered = 0;
  // The deadline or the byte budget stopped a fetch before everything was asked.
  bool short_of_time = false;
};

struct Peer {
  platform::SocketAddress addr;
  bool refused = false;
};

// Takes one whole, verified chunk or block: who gave it, its id and bytes.
using OnDelivery = std::function<workspace::WorkspaceResult<void>(
    const platform::SocketAddress& peer, const cas::Hash32& id,
    std::span<const std::uint8_t> bytes)>;

// The bytes of the next question of a turn. From the rate when a deadline
// bounds the turn and something was verified: 75 % of what the peer
// delivered per second, times the seconds left, at most 1 MiB.
struct Budget {
  std::uint64_t bytes = 0;
  bool from_rate = false;
};
Budget question_budget(bool has_deadline, bool has_grace, std::uint64_t verified,
                       Clock::duration turn_so_far, Clock::duration left);

struct PipedItem;

class Swarm {
 public:
  // `grace` bounds the stall time of every exchange (10 s when absent).
  explicit Swarm(std::shared_ptr<const KeyHolder> key,
                 std::optional<Clock::duration> grace = std::nullopt);
  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;

  // Adds the address at the end unless it is known already.
  void add_peer(const platform::SocketAddress& addr);
  // The known peers not refused, in order.
  std::vector<platform::SocketAddress> peers() const;
  // No new peer is tried and no connection lasts beyond `deadline`.
  Swarm& until(Clock::time_point deadline);
  // The most connections a chunk turn opens to one peer (at least 1).
  Swarm& connections_per_peer(std::size_t most);

  // Gives the chunks no peer delivered, in their order, or the first error
  // of `on_chunk`.
  workspace::WorkspaceResult<std::vector<cas::ChunkRef>> each_chunk(
      std::span<const cas::ChunkRef> chunks, const OnDelivery& on_chunk);
  // Gives the block ids no peer delivered, or the first error of `on_block`.
  workspace::WorkspaceResult<std::vector<cas::Hash32>> each_block(std::span<const cas::Hash32> ids,
                                                                  const OnDelivery& on_block);

  Report report() const;

 private:
  struct Outcome;
  struct Turn;
  struct ChunkTurn;
  struct Lane;
  // A connection whose two ends have proven the key to each other, and the
  // channel its messages are sealed in.
  struct Proven {
    platform::TcpStream stream;
    Channel channel;
  };

  // Gives each usable peer one turn, in order, while something is wanted
  // and time is left; gives back what no peer delivered.
  template <typename Item, typename TurnKind, typename Ask>
  workspace::WorkspaceResult<std::vector<Item>> ask_peers(std::span<const Item> items, Ask ask,
                                                          std::uint64_t Report::*delivered_count);
  bool expired() const;
  workspace::WorkspaceResult<Proven> dial_peer(const platform::SocketAddress& addr,
                                               const LanKey& key) const;
  // The turn's connections: `first`, then up to `most` in all that connect
  // and prove the key within kExtraConnectionTime.
  std::vector<std::unique_ptr<Lane>> open_lanes(const platform::SocketAddress& addr,
                                                const LanKey& key, Proven first,
                                                std::size_t most) const;
  std::size_t lanes_for(const std::vector<Want>& pieces) const;
  Timed exchange_time(const platform::TcpStream& stream, Channel& channel) const;
  Outcome ask_chunks(const platform::SocketAddress& addr, const LanKey& key,
                     const std::vector<cas::ChunkRef>& wanted, ChunkTurn& turn,
                     const OnDelivery& on_chunk);
  // The item check of one stretch: its chunk put together, and handed on
  // when whole.
  Outcome check_piece(const platform::SocketAddress& addr, const PipedItem& got, ChunkTurn& turn,
                      const OnDelivery& on_chunk);
  Outcome ask_blocks(const platform::SocketAddress& addr, const LanKey& key,
                     const std::vector<cas::Hash32>& wanted, Turn& turn,
                     const OnDelivery& on_block);
  workspace::WorkspaceResult<void> note_outcome(const platform::SocketAddress& addr,
                                                const Outcome& outcome, const Turn& turn);
  void note_short_of_time();

  std::shared_ptr<const KeyHolder> key_;
  std::optional<Clock::duration> grace_;
  std::optional<Clock::time_point> deadline_;
  Clock::duration patience_{};
  std::size_t connections_per_peer_ = kConnectionsPerPeer;
  mutable std::mutex peers_mutex_;
  std::vector<Peer> known_peers_;
  mutable std::mutex tally_mutex_;
  Report tally_;
};

}  // namespace tarnel::lan
