#include "lan/peer_server.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <system_error>

#include "cas/packframe_format.h"
#include "cas/slice_runs.h"
#include "lan/chunk_cache.h"
#include "lan/chunk_loader.h"
#include "lan/message_format.h"
#include "lan/wire.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "platform/tcp_address.h"
#include "platform/try.h"

namespace tarnel::lan {
namespace {

using workspace::store::Store;

// What an answer is gathered in between writes, kept from answer to answer.
struct AnswerRoom {
  platform::Bytes out;
  std::vector<cas::bao::SliceRun> runs;
};

void hand_over(platform::TcpStream connection, const std::shared_ptr<PeerServerShared>& shared) {
  if (shared->active.fetch_add(1) >= kMaxConnections) {
    shared->active.fetch_sub(1);
    return;
  }
  try {
    std::thread([shared, stream = std::move(connection)] {
      auto ended =
          serve_peer(stream, *shared->store, shared->served, *shared->key, &shared->outboards);
      if (!ended && shared->on_end) shared->on_end(ended.error());
      stream.end_after_peer(kEndGrace);
      shared->active.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the connection was moved into the lambda that
    // never ran, and closes with it.
    shared->active.fetch_sub(1);
  }
}

void accept_loop(platform::TcpListener listener, std::shared_ptr<PeerServerShared> shared) {
  accept_until_stopped(
      [&] { return listener.accept(); },
      [&](platform::TcpStream connection) { hand_over(std::move(connection), shared); },
      shared->stopping);
}

// Each want's slice length, or nothing when it is to be answered absent,
// decided as the answer is then made: from the chunk held from the answer
// before (`held`, of `held_len` bytes), the
// question's load budget and the store's listing. The payload's length goes
// out before any item is made, so this reads no chunk.
//
// A load is charged the chunk's length, and allowed only while a chunk of
// the largest size still fits: the chunks inside a question the fetching
// side asks are asked whole, so only its first and last chunk can cost more
// than their share of the 8 MiB asked, and such a question is never cut
// short.
std::vector<std::optional<std::uint32_t>> plan_stretches(const AskStretches& ask, Store& store,
                                                         std::optional<cas::Hash32> held,
                                                         std::uint64_t held_len) {
  std::uint64_t loaded = 0;
  std::vector<std::optional<std::uint32_t>> plan;
  plan.reserve(ask.wants.size());
  for (const Want& want : ask.wants) {
    if (held != want.id) {
      held.reset();
      if (loaded + cas::packframe::kMaxChunkLen > kChunkLoadBudget) {
        plan.emplace_back(std::nullopt);
        continue;
      }
      auto length = store.chunk_length(want.id);
      if (!length || !*length) {
        plan.emplace_back(std::nullopt);
        continue;
      }
      loaded += **length;
      held = want.id;
      held_len = **length;
    }
    if (held_len != want.size) {
      plan.emplace_back(std::nullopt);
      continue;
    }
    plan.emplace_back(
        static_cast<std::uint32_t>(cas::bao::slice_size(want.offset, want.length, want.size)));
  }
  return plan;
}

// Brings the want's chunk and its outboard into the cache's room. The store
// proves the chunk by making its outboard, so the bytes are hashed once.
WorkspaceResult<void> hold_chunk(const Want& want, Store& store, ChunkCache& cache) {
  if (cache.holds(want.id)) return {};
  cache.held.reset();
  bool read = TARNEL_TRY(store.chunk_with_outboard(want.id, cache.bytes, cache.outboard));
  // The listing promised it; a place that fails now (a pack damaged or
  // removed since) leaves an announced item that cannot be made.
  if (!read || cache.bytes.size() != want.size) {
    cache.bytes.clear();
    return std::unexpected(WorkspaceError::damaged(kListedChunkUnreadable));
  }
  cache.held = want.id;
  return {};
}

// Appends the want's item, made as planned, to `out`.
WorkspaceResult<void> put_stretch_item(const Want& want, std::optional<std::uint32_t> planned,
                                       Store& store, ChunkCache& cache,
                                       std::atomic<std::uint64_t>& served, platform::Bytes& out) {
  put_item_head(out, planned);
  if (!planned) return {};
  TARNEL_TRY(hold_chunk(want, store, cache));
  served.fetch_add(1);
  cas::bao::extract_slice_into(chunk_mode(), cache.bytes, cache.outboard.bytes, want.offset,
                               want.length, out);
  return {};
}

WorkspaceResult<void> write_out(Timed& timed, platform::Bytes& out) {
  if (out.empty()) return {};
  TARNEL_TRY(timed.write_all(out));
  out.clear();
  return {};
}

// Appends `len` of the chunk's bytes from `at` to `out`, read from where
// they lie.
WorkspaceResult<void> put_chunk_bytes(const LoadedChunk& chunk, std::uint64_t at, std::uint64_t len,
                                      platform::Bytes& out) {
  if (!chunk.file) {
    auto bytes = std::span(chunk.bytes).subspan(at, len);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  }
  const std::size_t had = out.size();
  out.resize_for_overwrite(had + len);  // the read fills it or fails
  if (platform::read_exact_at(chunk.file->get(), chunk.offset + at,
                              std::span(out).subspan(had, len))) {
    out.resize(had);
    return std::unexpected(WorkspaceError::damaged(kListedChunkUnreadable));
  }
  return {};
}

// Writes a long run of the chunk's bytes from where they lie: from the pack
// by the kernel when the chunk was not read, else from memory.
WorkspaceResult<void> write_chunk_bytes(Timed& timed, const LoadedChunk& chunk, std::uint64_t at,
                                        std::uint64_t len) {
  if (chunk.file) return timed.send_file_all(chunk.file->get(), chunk.offset + at, len);
  return timed.write_all(std::span(chunk.bytes).subspan(at, len));
}

// Writes the want's slice, cut from the chunk and its outboard: the header
// and chaining values gathered in `out`, the chunk's own bytes written from
// where they lie. Copying them into the answer first would cost the server
// a pass over every byte it sends.
WorkspaceResult<void> write_slice(Timed& timed, const Want& want, const LoadedChunk& chunk,
                                  AnswerRoom& room) {
  platform::Bytes& out = room.out;
  const std::uint64_t length = chunk.given_length();
  std::uint8_t header[cas::bao::kHeaderLen];
  platform::le::store64(header, length);
  out.insert(out.end(), header, header + cas::bao::kHeaderLen);
  cas::bao::slice_runs(want.offset, want.length, length, room.runs);
  const platform::Bytes& outboard = chunk.outboard_bytes();
  for (const cas::bao::SliceRun& run : room.runs) {
    if (!run.from_blob) {
      auto bytes = std::span(outboard).subspan(run.at, run.len);
      out.insert(out.end(), bytes.begin(), bytes.end());
    } else if (run.len >= kAnswerWriteLen) {
      TARNEL_TRY(write_out(timed, out));
      TARNEL_TRY(write_chunk_bytes(timed, chunk, run.at, run.len));
    } else {
      TARNEL_TRY(put_chunk_bytes(chunk, run.at, run.len, out));
    }
  }
  return {};
}

// The want's chunk, taken from the loader unless it is the one taken last.
WorkspaceResult<const LoadedChunk*> take_chunk(const Want& want, ChunkLoader& loader) {
  const LoadedChunk* chunk = loader.current();
  if (chunk && chunk->id == want.id) return chunk;
  chunk = &loader.next();
  if (chunk->error) return std::unexpected(*chunk->error);
  // The listing promised it; a place that fails now (a pack damaged or
  // removed since) leaves an announced item that cannot be made.
  if (!chunk->read || chunk->given_length() != want.size) {
    return std::unexpected(WorkspaceError::damaged(kListedChunkUnreadable));
  }
  return chunk;
}

// One question about chunk stretches, planned: each item's slice length or
// absence, and the items (by place) whose chunk the loader is to bring, of
// which the first `asked` are asked of it.
struct PlannedAnswer {
  AskStretches ask;
  std::vector<std::optional<std::uint32_t>> plan;
  std::vector<std::size_t> loads;
  std::size_t asked = 0;
};

// What one connection keeps from question to question.
class Answerer {
 public:
  Answerer(const platform::TcpStream& stream, Channel& channel, Store& store,
           std::atomic<std::uint64_t>& served, OutboardMemory* outboards)
      : stream_(stream), channel_(channel), store_(store), served_(served), outboards_(outboards) {}

  // The Timed of one answer: sealed in the connection's channel.
  Timed answer_time() { return Timed(stream_, channel_, std::nullopt, kAnswerGrace); }

  // The next question: one read ahead while the last answer was written,
  // or the next to come.
  WorkspaceResult<Message> next_question() {
    if (ahead_) {
      WorkspaceResult<Message> question = std::move(*ahead_);
      ahead_.reset();
      return question;
    }
    Timed question_time(stream_, channel_, Clock::now() + kQuestionTime, std::nullopt);
    return wire::read_question(question_time);
  }

  // Writes the answer as its items are made: the asker verifies one slice
  // while the next is cut, and no answer is ever held whole. The loader
  // reads and proves the chunks ahead of the item being written, and once
  // it has been asked for all of this answer's, the next question is read
  // when it has come whole, so that the loader goes on with its chunks.
  WorkspaceResult<void> send_stretches(Timed& timed, AskStretches ask) {
    if (!loader_) loader_.emplace(store_, kLoaderWorkers, outboards_);
    PlannedAnswer answer;
    if (ahead_plan_ && ahead_plan_->ask == ask) {
      answer = std::move(*ahead_plan_);
    } else {
      answer = planned(std::move(ask));
    }
    ahead_plan_.reset();
    ask_loads(answer);

    std::uint64_t payload = 2;
    for (const auto& planned : answer.plan) payload += item_size(planned);
    platform::Bytes& out = room_.out;
    out.clear();
    auto head = Message::header(format::kStretchAnswer, static_cast<std::uint32_t>(payload));
    out.insert(out.end(), head.begin(), head.end());
    std::uint8_t count[2];
    platform::le::store16(count, static_cast<std::uint16_t>(answer.plan.size()));
    out.insert(out.end(), count, count + 2);
    for (std::size_t i = 0; i < answer.plan.size(); ++i) {
      const Want& want = answer.ask.wants[i];
      put_item_head(out, answer.plan[i]);
      if (answer.plan[i]) {
        const LoadedChunk* chunk = TARNEL_TRY(take_chunk(want, *loader_));
        ask_loads(answer);
        served_.fetch_add(1);
        TARNEL_TRY(write_slice(timed, want, *chunk, room_));
      }
      if (out.size() >= kAnswerWriteLen) TARNEL_TRY(write_out(timed, out));
    }
    return write_out(timed, out);
  }

 private:
  // Plans from the chunk the answers planned before end on, as the cache of
  // one answerer of whole answers would hold it then.
  PlannedAnswer planned(AskStretches ask) {
    PlannedAnswer answer;
    answer.plan = plan_stretches(ask, store_, last_id_, last_len_);
    for (std::size_t i = 0; i < answer.plan.size(); ++i) {
      if (!answer.plan[i]) continue;
      if (last_id_ != ask.wants[i].id) answer.loads.push_back(i);
      last_id_ = ask.wants[i].id;
      last_len_ = ask.wants[i].size;
    }
    answer.ask = std::move(ask);
    return answer;
  }

  // Asks the loader for the answer's chunks as far as it has room; then
  // for the next question's, reading it first when it has come.
  void ask_loads(PlannedAnswer& answer) {
    if (!ask_loads_of(answer)) return;
    if (!ahead_ && whole_question_waiting()) {
      Timed question_time(stream_, channel_, Clock::now() + kQuestionTime, std::nullopt);
      ahead_ = wire::read_question(question_time);
      if (*ahead_) {
        if (const auto* stretches = std::get_if<AskStretches>(&(*ahead_)->body))
          ahead_plan_ = planned(*stretches);
      }
    }
    if (ahead_plan_) ask_loads_of(*ahead_plan_);
  }

  // Whether all of the answer's loads are asked.
  bool ask_loads_of(PlannedAnswer& answer) {
    while (answer.asked < answer.loads.size()) {
      const Want& want = answer.ask.wants[answer.loads[answer.asked]];
      if (!loader_->has_room(want.size)) return false;
      loader_->load(want.id, want.size);
      ++answer.asked;
    }
    return true;
  }

  // Whether a whole question waits, so that reading it cannot block: one
  // already deciphered, with a header that reads well; or, when nothing of
  // a record is left, a whole record on the stream, which the asking side
  // seals each question in. One that would be refused is read in its turn.
  bool whole_question_waiting() const {
    if (channel_.waiting() > 0) {
      if (channel_.waiting() < format::kHeaderLen) return false;
      auto head = Message::head(
          std::span(channel_.received).subspan(channel_.taken).first<format::kHeaderLen>());
      return head && channel_.waiting() >= format::kHeaderLen + std::uint64_t{head->payload_length};
    }
    int waiting = 0;
    if (::ioctl(stream_.fd(), FIONREAD, &waiting) != 0 ||
        waiting < static_cast<int>(kRecordHeadLen)) {
      return false;
    }
    std::array<std::uint8_t, kRecordHeadLen> header{};
    if (::recv(stream_.fd(), header.data(), header.size(), MSG_PEEK | MSG_DONTWAIT) !=
        static_cast<ssize_t>(header.size())) {
      return false;
    }
    const std::uint64_t record =
        kRecordHeadLen + std::uint64_t{platform::le::load32(header.data())} + kRecordTagLen;
    return static_cast<std::uint64_t>(waiting) >= record;
  }

  const platform::TcpStream& stream_;
  Channel& channel_;
  Store& store_;
  std::atomic<std::uint64_t>& served_;
  OutboardMemory* outboards_;
  // Made at the first question about chunks: a connection that asks only
  // for blocks starts no loading threads.
  std::optional<ChunkLoader> loader_;
  AnswerRoom room_;
  std::optional<cas::Hash32> last_id_;
  std::uint64_t last_len_ = 0;
  std::optional<WorkspaceResult<Message>> ahead_;
  std::optional<PlannedAnswer> ahead_plan_;
};

}  // namespace

void accept_until_stopped(
    const std::function<std::expected<platform::TcpStream, std::error_code>()>& accept,
    const std::function<void(platform::TcpStream)>& hand_over, const std::atomic<bool>& stopping) {
  for (;;) {
    auto connection = accept();
    if (stopping.load()) return;
    if (!connection) {
      // Out of descriptors, accepting fails at once: without a pause the
      // loop would burn a processor until one is free.
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    hand_over(std::move(*connection));
  }
}

const cas::blake3::HashMode& chunk_mode() {
  static const cas::blake3::HashMode mode =
      cas::blake3::HashMode::derive_key(cas::blake3::context_key(cas::packframe::kChunkContext));
  return mode;
}

WorkspaceResult<PeerServer> PeerServer::start(std::shared_ptr<Store> store,
                                              const platform::SocketAddress& address,
                                              std::shared_ptr<const KeyHolder> key,
                                              ConnectionEnded on_end) {
  auto listener = platform::bind_to(address);
  if (!listener) return std::unexpected(WorkspaceError::from_io(listener.error()));
  auto local = platform::local_address(*listener);
  if (!local) return std::unexpected(WorkspaceError::from_io(local.error()));
  auto shared = std::make_shared<PeerServerShared>();
  shared->store = std::move(store);
  shared->key = key ? std::move(key) : std::make_shared<const KeyHolder>();
  shared->on_end = std::move(on_end);
  try {
    std::thread accept(accept_loop, std::move(*listener), shared);
    return PeerServer(*local, std::move(shared), std::move(accept));
  } catch (const std::system_error& failed) {
    return std::unexpected(WorkspaceError::from_io(failed.code()));
  }
}

PeerServer::~PeerServer() {
  if (!accept_.joinable()) return;
  shared_->stopping.store(true);
  platform::SocketAddress wake = local_;
  if (wake.is_unspecified()) wake = platform::SocketAddress::v4({127, 0, 0, 1}, local_.port());
  (void)platform::connect_to(wake, std::chrono::milliseconds(750));
  accept_.join();
}

StretchAnswer answer_stretches(const AskStretches& ask, Store& store, ChunkCache& cache,
                               std::atomic<std::uint64_t>& served) {
  std::vector<std::optional<std::uint32_t>> plan =
      plan_stretches(ask, store, cache.held, cache.bytes.size());
  StretchAnswer answer;
  answer.items.reserve(plan.size());
  platform::Bytes item;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    item.clear();
    if (!plan[i] || !put_stretch_item(ask.wants[i], plan[i], store, cache, served, item)) {
      answer.items.emplace_back(std::nullopt);
      continue;
    }
    constexpr std::size_t kItemHeadLen = 5;
    answer.items.emplace_back(platform::Bytes(item.begin() + kItemHeadLen, item.end()));
  }
  return answer;
}

BlockAnswer answer_blocks(const AskBlocks& ask, Store& store) {
  BlockAnswer answer;
  answer.items.reserve(ask.ids.size());
  std::uint64_t budget = kBlockAnswerBudget;
  for (const cas::Hash32& id : ask.ids) {
    auto block = store.blocks().get(id);
    if (!block || !*block || (**block)->size() > budget) {
      answer.items.emplace_back(std::nullopt);
      continue;
    }
    budget -= (**block)->size();
    answer.items.emplace_back(**(*block));
  }
  return answer;
}

WorkspaceResult<void> serve_peer(const platform::TcpStream& connection, Store& store,
                                 std::atomic<std::uint64_t>& served, const KeyHolder& key,
                                 OutboardMemory* outboards) {
  (void)connection.set_no_delay();
  std::optional<LanKey> held_key = key.get();
  if (!held_key) return {};
  Channel channel = TARNEL_TRY(check_asker(connection, *held_key));
  Answerer answerer(connection, channel, store, served, outboards);
  for (;;) {
    Message question = TARNEL_TRY(answerer.next_question());
    Timed answer_time = answerer.answer_time();
    if (auto* stretches = std::get_if<AskStretches>(&question.body)) {
      TARNEL_TRY(answerer.send_stretches(answer_time, std::move(*stretches)));
    } else if (const auto* blocks = std::get_if<AskBlocks>(&question.body)) {
      TARNEL_TRY(wire::write(answer_time, Message{answer_blocks(*blocks, store)}));
    } else {
      return {};
    }
  }
}

}  // namespace tarnel::lan
