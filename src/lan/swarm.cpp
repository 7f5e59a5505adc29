#include "lan/swarm.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_set>
#include <variant>

#include "cas/bao.h"
#include "lan/answer_pipeline.h"
#include "lan/chunk_cache.h"
#include "lan/message_format.h"
#include "lan/wire.h"
#include "platform/tcp_address.h"
#include "platform/try.h"
#include "tree/prolly_node.h"

namespace tarnel::lan {
namespace {

using platform::SocketAddress;
using workspace::WorkspaceError;
using workspace::WorkspaceErrorKind;
using workspace::WorkspaceResult;

constexpr std::uint64_t kOneQuestionLen = 1048576;
constexpr std::uint64_t kUnboundedQuestionLen = format::kMaxAskedLen;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The pieces of the chunks, in order: each chunk of 1 byte to 16 MiB as
// stretches of at most 256 KiB.
std::vector<Want> cut_pieces(const std::vector<cas::ChunkRef>& wanted) {
  std::vector<Want> pieces;
  for (const cas::ChunkRef& chunk : wanted) {
    if (chunk.length == 0 || chunk.length > format::kMaxChunkLen) continue;
    for (std::uint32_t offset = 0; offset < chunk.length; offset += kPieceLen) {
      pieces.push_back(
          Want{chunk.id, chunk.length, offset, std::min(kPieceLen, chunk.length - offset)});
    }
  }
  return pieces;
}

// The next question from `next` on: as many pieces as the byte budget and
// the entry limit allow (at least one), less those of chunks the peer said
// it lacks. Moves `next` past every piece it looked at.
std::vector<Want> cut_question(const std::vector<Want>& pieces, std::size_t& next,
                               std::uint64_t budget,
                               const std::unordered_set<cas::Hash32>& lacking) {
  std::size_t end = next;
  std::uint64_t asked = 0;
  while (end < pieces.size() && end - next < format::kMaxEntries &&
         (end == next || asked + pieces[end].length <= budget)) {
    asked += pieces[end].length;
    ++end;
  }
  std::vector<Want> batch;
  for (std::size_t i = next; i < end; ++i) {
    if (!lacking.contains(pieces[i].id)) batch.push_back(pieces[i]);
  }
  next = end;
  return batch;
}

bool is_block_of(std::span<const std::uint8_t> bytes, const cas::Hash32& id) {
  return cas::same_id(tree::kTreeLayout.node_id(bytes), id) ||
         cas::same_id(tree::kFileMapLayout.node_id(bytes), id);
}

}  // namespace

// What came of one turn with a peer.
struct Swarm::Outcome {
  enum Kind { None, Silence, Refusal, CallerError } kind = None;
  std::string reason;
  cas::Hash32 id;
  WorkspaceError error;

  static Outcome silence() { return {Silence, {}, {}, {}}; }
  static Outcome refusal(std::string reason, const cas::Hash32& id) {
    return {Refusal, std::move(reason), id, {}};
  }
  static Outcome caller(WorkspaceError error) { return {CallerError, {}, {}, std::move(error)}; }
  // A peer that could not be reached is silent; one that answered with a
  // proof that does not hold, or none of the game's, is refused.
  static Outcome of_dialling(const WorkspaceError& error, const cas::Hash32& first_id) {
    if (error.kind == WorkspaceErrorKind::Damaged) return refusal(error.to_string(), first_id);
    return silence();
  }
};

struct Swarm::Turn {
  Clock::time_point started = Clock::now();
  std::unordered_set<cas::Hash32> got;
  std::uint64_t answered = 0;
};

struct Swarm::ChunkTurn : Swarm::Turn {
  std::unordered_set<cas::Hash32> lacking;
  std::uint64_t verified = 0;
};

Budget question_budget(bool has_deadline, bool has_grace, std::uint64_t verified,
                       Clock::duration turn_so_far, Clock::duration left) {
  if (!has_deadline) return {has_grace ? kOneQuestionLen : kUnboundedQuestionLen, false};
  if (verified == 0) return {kOneQuestionLen, false};
  double rate = static_cast<double>(verified) / std::max(seconds(turn_so_far), 0.001);
  double affordable = std::floor(rate * std::max(seconds(left), 0.0) * 0.75);
  double bytes = std::min(static_cast<double>(kOneQuestionLen), affordable);
  return {static_cast<std::uint64_t>(bytes), true};
}

Swarm::Swarm(std::shared_ptr<const KeyHolder> key, std::optional<Clock::duration> grace)
    : key_(key ? std::move(key) : std::make_shared<const KeyHolder>()), grace_(grace) {}

void Swarm::add_peer(const SocketAddress& addr) {
  std::lock_guard lock(peers_mutex_);
  if (std::ranges::any_of(known_peers_, [&](const Peer& p) { return p.addr == addr; })) return;
  known_peers_.push_back(Peer{addr, false});
}

std::vector<SocketAddress> Swarm::peers() const {
  std::lock_guard lock(peers_mutex_);
  std::vector<SocketAddress> out;
  for (const Peer& peer : known_peers_) {
    if (!peer.refused) out.push_back(peer.addr);
  }
  return out;
}

Swarm& Swarm::until(Clock::time_point deadline) {
  deadline_ = deadline;
  patience_ = std::max(Clock::duration::zero(), deadline - Clock::now());
  return *this;
}

Swarm& Swarm::connections_per_peer(std::size_t most) {
  connections_per_peer_ = std::max<std::size_t>(most, 1);
  return *this;
}

Report Swarm::report() const {
  std::lock_guard lock(tally_mutex_);
  return tally_;
}

bool Swarm::expired() const {
  return deadline_ && *deadline_ <= Clock::now();
}

void Swarm::note_short_of_time() {
  std::lock_guard lock(tally_mutex_);
  tally_.short_of_time = true;
}

WorkspaceResult<Swarm::Proven> Swarm::dial_peer(const SocketAddress& addr,
                                                const LanKey& key) const {
  auto limit = std::chrono::duration_cast<Clock::duration>(kDialTime);
  if (deadline_) {
    auto left = *deadline_ - Clock::now();
    if (left <= Clock::duration::zero()) {
      return std::unexpected(WorkspaceError::from_io(std::make_error_code(std::errc::timed_out)));
    }
    limit = std::min(limit, left);
  }
  auto stream = platform::connect_to(
      addr,
      std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(limit)));
  if (!stream) return std::unexpected(WorkspaceError::from_io(stream.error()));
  (void)stream->set_no_delay();
  Timed proving(*stream, deadline_, grace_.value_or(kDefaultGrace));
  Channel channel = TARNEL_TRY(prove_key(proving, key));
  return Proven{std::move(*stream), std::move(channel)};
}

Timed Swarm::exchange_time(const platform::TcpStream& stream, Channel& channel) const {
  return Timed(stream, channel, deadline_, grace_.value_or(kDefaultGrace));
}

namespace {

// Reads the answer to one question item by item through `check`, which
// gives an outcome to stop at.
template <typename Check>
auto read_batch(Timed timed, bool want_blocks, std::size_t expected, const cas::Hash32& first_id,
                platform::Bytes& item_room, Check&& check) -> decltype(check(0, std::nullopt)) {
  using Held = decltype(check(0, std::nullopt));
  using Outcome = typename Held::value_type;
  Held held;
  auto read = wire::read_answer(
      timed, want_blocks, expected,
      [&](std::size_t place, std::optional<std::span<const std::uint8_t>> item) {
        held = check(place, item);
        return !held;
      },
      item_room);
  if (held) return held;
  if (!read) {
    if (read.error().kind == WorkspaceErrorKind::Damaged) {
      return Outcome::refusal(read.error().to_string(), first_id);
    }
    return Outcome::silence();
  }
  return std::nullopt;
}

// Sends one question and reads its answer.
template <typename Check>
auto exchange_batch(Timed timed, const Message& question, bool want_blocks, std::size_t expected,
                    const cas::Hash32& first_id, platform::Bytes& item_room, Check&& check)
    -> decltype(check(0, std::nullopt)) {
  using Outcome = typename decltype(check(0, std::nullopt))::value_type;
  if (!wire::write(timed, question)) return Outcome::silence();
  return read_batch(timed, want_blocks, expected, first_id, item_room, std::forward<Check>(check));
}

}  // namespace

Swarm::Outcome Swarm::check_piece(const SocketAddress& addr, const PipedItem& got, ChunkTurn& turn,
                                  const OnDelivery& on_chunk) {
  turn.answered += 1;
  const Want& piece = *got.want;
  if (turn.lacking.contains(piece.id)) return {};
  if (!got.present) {
    turn.lacking.insert(piece.id);
    return {};
  }
  // A stretch that does not follow its chunk's last one is still proven
  // first, as a slice that does not prove is the worse fault to report.
  if (!got.proof)
    return Outcome::refusal(std::string(cas::bao::message(got.proof.error())), piece.id);
  if (!got.follows) return Outcome::refusal(kStretchesOutOfOrder, piece.id);
  turn.verified += piece.length;
  if (!got.completes) return {};
  if (auto taken = on_chunk(addr, piece.id, std::span(*got.chunk).first(piece.size)); !taken) {
    return Outcome::caller(std::move(taken.error()));
  }
  turn.got.insert(piece.id);
  return {};
}

// One connection of a chunk turn and the reading of its answers. The
// pipeline borrows the stream, so it goes first.
struct Swarm::Lane {
  Lane(Proven opened, const Swarm& swarm)
      : stream(std::move(opened.stream)),
        channel(std::move(opened.channel)),
        answers(stream, [&swarm, this] { return swarm.exchange_time(stream, channel); }) {}
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  platform::TcpStream stream;
  // The fetching thread seals questions in it while the pipeline's reader
  // opens answers: the two directions share nothing.
  Channel channel;
  AnswerPipeline answers;
  std::size_t in_flight = 0;
};

std::vector<std::unique_ptr<Swarm::Lane>> Swarm::open_lanes(const SocketAddress& addr,
                                                            const LanKey& key, Proven first,
                                                            std::size_t most) const {
  std::vector<std::unique_ptr<Lane>> lanes;
  lanes.push_back(std::make_unique<Lane>(std::move(first), *this));
  while (lanes.size() < most) {
    auto stream = platform::connect_to(addr, kExtraConnectionTime);
    if (!stream) break;
    (void)stream->set_no_delay();
    Timed proving(*stream, Clock::now() + kExtraConnectionTime, std::nullopt);
    // A peer at its limit of connections, or one that serves one at a time,
    // does not prove in time; the turn does with fewer.
    auto channel = prove_key(proving, key);
    if (!channel) break;
    lanes.push_back(std::make_unique<Lane>(Proven{std::move(*stream), std::move(*channel)}, *this));
  }
  return lanes;
}

// One connection unless the turn asks more than one question; under a
// deadline each question is sized from the rate verified so far, which
// questions in flight on other connections would make a promise it cannot
// keep.
std::size_t Swarm::lanes_for(const std::vector<Want>& pieces) const {
  if (deadline_ || connections_per_peer_ <= 1) return 1;
  std::uint64_t asked = 0;
  for (const Want& piece : pieces) asked += piece.length;
  std::uint64_t question = question_budget(false, grace_.has_value(), 0, {}, {}).bytes;
  std::uint64_t questions = (asked + question - 1) / question;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(questions, 1, connections_per_peer_));
}

Swarm::Outcome Swarm::ask_chunks(const SocketAddress& addr, const LanKey& key,
                                 const std::vector<cas::ChunkRef>& wanted, ChunkTurn& turn,
                                 const OnDelivery& on_chunk) {
  auto dialled = dial_peer(addr, key);
  if (!dialled) return Outcome::of_dialling(dialled.error(), wanted.front().id);
  std::vector<Want> pieces = cut_pieces(wanted);
  std::size_t next = 0;
  // The answers are read and their slices checked on threads of each lane's
  // pipeline while this one puts chunks together and hands them on.
  std::vector<std::unique_ptr<Lane>> lanes =
      open_lanes(addr, key, std::move(*dialled), lanes_for(pieces));

  // Spread over lanes, questions are of 1 MiB: a lane's answer then fits in
  // what its pipeline reads ahead, so every lane keeps reading while the
  // answers before its own are taken.
  const bool spread = lanes.size() > 1;
  // With no deadline over the turn, the next question goes out on a lane
  // before the answer to its last one is read, so the peer reads and hashes
  // its chunks while this side verifies; spread, each lane keeps four of
  // its small questions asked, so that the waits of the threads at both
  // ends for a processor, long on a busy computer, overlap instead of
  // adding up. Under a deadline each question is sized from the rate
  // verified so far, so they go one at a time.
  const std::size_t most_in_flight = deadline_ ? 1 : spread ? 4 : 2;
  // The questions in the order they were asked, and the lane of each: the
  // answers are taken in this order whatever lane carries them.
  std::deque<std::pair<Lane*, std::shared_ptr<const std::vector<Want>>>> in_flight;
  std::size_t turn_of_lane = 0;
  Lane* last_lane = nullptr;
  for (;;) {
    while (next < pieces.size()) {
      // A question that goes on with a chunk the last one began goes where
      // that one went: a lane puts its chunks together from its own answers.
      bool goes_on = pieces[next].offset > 0 && last_lane != nullptr;
      Lane* lane = goes_on ? last_lane : lanes[turn_of_lane % lanes.size()].get();
      if (lane->in_flight >= most_in_flight) break;
      auto now = Clock::now();
      Budget budget = question_budget(deadline_.has_value(), grace_.has_value() || spread,
                                      turn.verified, now - turn.started,
                                      deadline_ ? *deadline_ - now : Clock::duration::zero());
      if (budget.from_rate && budget.bytes < pieces[next].length) {
        note_short_of_time();
        return {};
      }
      auto batch = std::make_shared<const std::vector<Want>>(
          cut_question(pieces, next, budget.bytes, turn.lacking));
      if (batch->empty()) continue;
      Timed sending = exchange_time(lane->stream, lane->channel);
      if (!wire::write(sending, Message{AskStretches{*batch}})) return Outcome::silence();
      lane->answers.expect(batch);
      lane->in_flight += 1;
      in_flight.emplace_back(lane, std::move(batch));
      if (!goes_on) turn_of_lane += 1;
      last_lane = lane;
    }
    if (in_flight.empty()) return {};
    Lane& lane = *in_flight.front().first;
    const PipedItem& got = lane.answers.next();
    if (got.kind == PipedItem::End) {
      if (!got.read) {
        if (got.read.error().kind == WorkspaceErrorKind::Damaged) {
          return Outcome::refusal(got.read.error().to_string(),
                                  in_flight.front().second->front().id);
        }
        return Outcome::silence();
      }
      lane.in_flight -= 1;
      in_flight.pop_front();
      continue;
    }
    Outcome outcome = check_piece(addr, got, turn, on_chunk);
    if (outcome.kind != Outcome::None) return outcome;
  }
}

Swarm::Outcome Swarm::ask_blocks(const SocketAddress& addr, const LanKey& key,
                                 const std::vector<cas::Hash32>& wanted, Turn& turn,
                                 const OnDelivery& on_block) {
  auto dialled = dial_peer(addr, key);
  if (!dialled) return Outcome::of_dialling(dialled.error(), wanted.front());
  const platform::TcpStream& stream = dialled->stream;
  platform::Bytes item_room;
  for (std::size_t next = 0; next < wanted.size(); next += kBlocksPerQuestion) {
    std::vector<cas::Hash32> batch(wanted.begin() + static_cast<std::ptrdiff_t>(next),
                                   wanted.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                        wanted.size(), next + kBlocksPerQuestion)));
    auto check = [&](std::size_t place,
                     std::optional<std::span<const std::uint8_t>> item) -> std::optional<Outcome> {
      turn.answered += 1;
      if (!item) return std::nullopt;
      const cas::Hash32& id = batch[place];
      if (item->size() > format::kMaxBlockItemLen || !is_block_of(*item, id)) {
        return Outcome::refusal(kNodeNotItsId, id);
      }
      if (auto taken = on_block(addr, id, *item); !taken)
        return Outcome::caller(std::move(taken.error()));
      turn.got.insert(id);
      return std::nullopt;
    };
    Message question{AskBlocks{batch}};
    auto outcome = exchange_batch(exchange_time(stream, dialled->channel), question, true,
                                  batch.size(), batch.front(), item_room, check);
    if (outcome) return std::move(*outcome);
  }
  return {};
}

WorkspaceResult<void> Swarm::note_outcome(const SocketAddress& addr, const Outcome& outcome,
                                          const Turn& turn) {
  if (outcome.kind == Outcome::CallerError) return std::unexpected(outcome.error);
  if (outcome.kind == Outcome::None) return {};
  std::lock_guard lock(tally_mutex_);
  bool ran_out = expired();
  auto list_unreachable = [&] {
    if (std::ranges::find(tally_.unreachable, addr) == tally_.unreachable.end()) {
      tally_.unreachable.push_back(addr);
    }
  };
  if (outcome.kind == Outcome::Refusal) {
    tally_.refusals.push_back(Refused{outcome.reason, outcome.id, addr});
    {
      std::lock_guard peers(peers_mutex_);
      auto peer = std::ranges::find_if(known_peers_, [&](const Peer& p) { return p.addr == addr; });
      if (peer != known_peers_.end()) peer->refused = true;
    }
    if (ran_out) tally_.short_of_time = true;
    return {};
  }
  if (!deadline_) {
    list_unreachable();
  } else if (turn.answered > 0) {
    tally_.short_of_time = true;
  } else if (ran_out && Clock::now() - turn.started < patience_ / 2) {
    tally_.short_of_time = true;
  } else {
    list_unreachable();
    if (ran_out) tally_.short_of_time = true;
  }
  return {};
}

namespace {

const cas::Hash32& id_of(const cas::ChunkRef& chunk) {
  return chunk.id;
}
const cas::Hash32& id_of(const cas::Hash32& id) {
  return id;
}

}  // namespace

template <typename Item, typename TurnKind, typename Ask>
WorkspaceResult<std::vector<Item>> Swarm::ask_peers(std::span<const Item> items, Ask ask,
                                                    std::uint64_t Report::*delivered_count) {
  std::vector<Item> wanted(items.begin(), items.end());
  std::optional<LanKey> key = key_->get();
  if (!key) return wanted;
  std::uint64_t delivered = 0;
  for (const SocketAddress& addr : peers()) {
    if (wanted.empty()) break;
    if (expired()) {
      note_short_of_time();
      break;
    }
    TurnKind turn;
    Outcome outcome = ask(addr, *key, wanted, turn);
    delivered += turn.got.size();
    std::erase_if(wanted, [&](const Item& item) { return turn.got.contains(id_of(item)); });
    TARNEL_TRY(note_outcome(addr, outcome, turn));
  }
  std::lock_guard lock(tally_mutex_);
  tally_.*delivered_count += delivered;
  return wanted;
}

WorkspaceResult<std::vector<cas::ChunkRef>> Swarm::each_chunk(std::span<const cas::ChunkRef> chunks,
                                                              const OnDelivery& on_chunk) {
  return ask_peers<cas::ChunkRef, ChunkTurn>(
      chunks,
      [&](const SocketAddress& addr, const LanKey& key, const std::vector<cas::ChunkRef>& wanted,
          ChunkTurn& turn) { return ask_chunks(addr, key, wanted, turn, on_chunk); },
      &Report::chunks_delivered);
}

WorkspaceResult<std::vector<cas::Hash32>> Swarm::each_block(std::span<const cas::Hash32> ids,
                                                            const OnDelivery& on_block) {
  return ask_peers<cas::Hash32, Turn>(
      ids,
      [&](const SocketAddress& addr, const LanKey& key, const std::vector<cas::Hash32>& wanted,
          Turn& turn) { return ask_blocks(addr, key, wanted, turn, on_block); },
      &Report::blocks_delivered);
}

}  // namespace tarnel::lan
