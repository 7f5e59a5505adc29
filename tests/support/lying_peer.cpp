/*
 * Listens on loopback, answers stretch and block questions from the store, and alters each answer
 * as `mode` says before sending it. The constructor binds and starts the accepting thread, which
 * hands every connection to a detached thread running lie_to. An unknown mode leaves the answers
 * as they are.
 */
#include "support/lying_peer.h"

#include <atomic>

#include "lan/chunk_cache.h"
#include "lan/peer_server.h"
#include "lan/wire.h"
#include "platform/tcp_address.h"

namespace tarnel::testing {

void spoil(lan::Message& answer, const lan::Message& question, const std::string& mode) {
  if (auto* stretches = std::get_if<lan::StretchAnswer>(&answer.body)) {
    const auto& wants = std::get<lan::AskStretches>(question.body).wants;
    for (std::size_t i = 0; i < wants.size(); ++i) {
      // Passes over stretches at a chunk's start and those not given. For wants at offsets 0, 64
      // and 128, all answered, index 1 is the one spoiled, and the return below leaves the rest
      // alone.
      if (wants[i].offset == 0 || !stretches->items[i]) continue;
      if (mode == "wrong-byte") {
        // Flipping one bit keeps the length, so only the content differs: 0x41 becomes 0x40.
        stretches->items[i]->back() ^= 0x01;
      } else if (mode == "out-of-order" && i > 0 && stretches->items[i - 1]) {
        std::swap(stretches->items[i], stretches->items[i - 1]);
      }
      return;
    }
  }
  if (auto* blocks = std::get_if<lan::BlockAnswer>(&answer.body); blocks && mode == "wrong-block") {
    // Missing blocks stay missing: A, none, C becomes C, none, A. A single block has no partner to
    // swap with, so it grows by a zero byte.
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < blocks->items.size(); ++i) {
      if (blocks->items[i]) present.push_back(i);
    }
    if (present.size() >= 2) {
      std::swap(blocks->items[present[0]], blocks->items[present[1]]);
    } else if (present.size() == 1) {
      blocks->items[present[0]]->push_back(0);
    }
  }
}

void lie_to(platform::TcpStream stream, std::shared_ptr<workspace::store::Store> store,
            lan::LanKey key, std::string mode) {
  auto channel = lan::check_asker(stream, key);
  if (!channel) return;
  lan::ChunkCache cache;
  std::atomic<std::uint64_t> served{0};
  for (;;) {
    lan::Timed question_time(stream, *channel, lan::Clock::now() + lan::kQuestionTime,
                             std::nullopt);
    auto question = lan::wire::read_question(question_time);
    if (!question) return;
    lan::Message answer;
    if (const auto* ask = std::get_if<lan::AskStretches>(&question->body)) {
      answer.body = lan::answer_stretches(*ask, *store, cache, served);
    } else if (const auto* ask_blocks = std::get_if<lan::AskBlocks>(&question->body)) {
      answer.body = lan::answer_blocks(*ask_blocks, *store);
    } else {
      return;
    }
    spoil(answer, *question, mode);
    lan::Timed answer_time(stream, *channel, std::nullopt, lan::kAnswerGrace);
    if (!lan::wire::write(answer_time, answer)) return;
  }
}

LyingPeer::LyingPeer(std::shared_ptr<workspace::store::Store> store, lan::LanKey key,
                     std::string mode) {
  // Port 0 lets the system pick a free port, so the address has to be read back from the bound
  // listener.
  auto listener = platform::bind_to(platform::SocketAddress::v4({127, 0, 0, 1}, 0));
  listener_ = std::make_unique<platform::TcpListener>(std::move(*listener));
  address_ = *platform::local_address(*listener_);
  accepting_ = std::thread([this, store, key, mode] {
    for (;;) {
      auto stream = listener_->accept();
      if (!stream) return;
      // A detached thread may outlive this object, so it gets its own stream, key and mode and a
      // share of the store, never `this`.
      std::thread(lie_to, std::move(*stream), store, key, mode).detach();
    }
  });
}

LyingPeer::~LyingPeer() {
  // Must come before the join: the accepting thread ends only when accept gives no stream.
  listener_->shut();
  accepting_.join();
}

}  // namespace tarnel::testing
