#include "lan/peer_server.h"

#include <system_error>

#include "cas/packframe_format.h"
#include "lan/chunk_cache.h"
#include "lan/wire.h"
#include "platform/tcp_address.h"
#include "platform/try.h"

namespace tarnel::lan {
namespace {

using workspace::store::Store;

void hand_over(platform::TcpStream connection, const std::shared_ptr<PeerServerShared>& shared) {
  if (shared->active.fetch_add(1) >= kMaxConnections) {
    shared->active.fetch_sub(1);
    return;
  }
  try {
    std::thread([shared, stream = std::move(connection)] {
      auto ended = serve_peer(stream, *shared->store, shared->served, *shared->key);
      if (!ended && shared->on_end) shared->on_end(ended.error());
      shared->active.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the connection was moved into the lambda that
    // never ran, and closes with it.
    shared->active.fetch_sub(1);
  }
}

void accept_loop(platform::TcpListener listener, std::shared_ptr<PeerServerShared> shared) {
  accept_until_stopped([&] { return listener.accept(); },
                       [&](platform::TcpStream connection) { hand_over(std::move(connection), shared); },
                       shared->stopping);
}

// Loads the chunk into the cache unless the question's load budget would
// pass; false when it is not to be answered. A load is charged what it
// really read, and allowed only while a chunk of the largest size still
// fits: the chunks inside a question the fetching side asks are asked
// whole, so only its first and last chunk can cost more than their share of
// the 8 MiB asked, and such a question is never cut short.
bool load_chunk(const Want& want, Store& store, ChunkCache& cache, std::uint64_t& loaded) {
  cache.held.reset();
  if (loaded + cas::packframe::kMaxChunkLen > kChunkLoadBudget) return false;
  auto bytes = store.chunk(want.id);
  if (!bytes || !*bytes) return false;
  loaded += (*bytes)->size();
  cas::bao::Outboard outboard = cas::bao::outboard(chunk_mode(), **bytes);
  cache.held = ChunkCache::Held{want.id, std::move(**bytes), std::move(outboard)};
  return true;
}

}  // namespace

void accept_until_stopped(const std::function<std::expected<platform::TcpStream, std::error_code>()>& accept,
                          const std::function<void(platform::TcpStream)>& hand_over,
                          const std::atomic<bool>& stopping) {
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
  StretchAnswer answer;
  answer.items.reserve(ask.wants.size());
  std::uint64_t loaded = 0;
  for (const Want& want : ask.wants) {
    if (!cache.holds(want.id) && !load_chunk(want, store, cache, loaded)) {
      answer.items.emplace_back(std::nullopt);
      continue;
    }
    const ChunkCache::Held& held = *cache.held;
    if (held.bytes.size() != want.size) {
      answer.items.emplace_back(std::nullopt);
      continue;
    }
    served.fetch_add(1);
    answer.items.emplace_back(cas::bao::extract_slice(chunk_mode(), held.bytes, held.outboard.bytes,
                                                      want.offset, want.length));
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
                                 std::atomic<std::uint64_t>& served, const KeyHolder& key) {
  (void)connection.set_no_delay();
  std::optional<LanKey> held_key = key.get();
  if (!held_key) return {};
  TARNEL_TRY(check_asker(connection, *held_key));
  ChunkCache cache;
  for (;;) {
    Timed question_time(connection, Clock::now() + kQuestionTime, std::nullopt);
    Message question = TARNEL_TRY(wire::read_question(question_time));
    Message answer;
    if (const auto* stretches = std::get_if<AskStretches>(&question.body)) {
      answer.body = answer_stretches(*stretches, store, cache, served);
    } else if (const auto* blocks = std::get_if<AskBlocks>(&question.body)) {
      answer.body = answer_blocks(*blocks, store);
    } else {
      return {};
    }
    Timed answer_time(connection, std::nullopt, kAnswerGrace);
    TARNEL_TRY(wire::write(answer_time, answer));
  }
}

}  // namespace tarnel::lan
