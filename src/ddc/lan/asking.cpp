#include "ddc/lan/asking.h"

#include <algorithm>
#include <random>

#include "ddc/cache.h"
#include "lan/lan_key.h"
#include "lan/timed.h"

namespace tarnel::ddc::lan {
namespace {

using SteadyClock = std::chrono::steady_clock;
using tarnel::lan::Channel;
using tarnel::lan::Timed;
using workspace::WorkspaceError;
using workspace::WorkspaceErrorKind;

// A peer whose proof or sealed records do not hold gave something that is
// not an answer of the game; the rest are failures of the connection.
IoFailure failure_of(const WorkspaceError& error) {
  if (error.kind == WorkspaceErrorKind::Damaged)
    return IoFailure::of(std::errc::bad_message, kNotAnAnswer);
  if (error.kind == WorkspaceErrorKind::Io) return IoFailure{error.io, {}};
  return IoFailure::of(std::errc::io_error, error.to_string());
}

// Reads until the other side closes, taking at most `most` bytes.
workspace::WorkspaceResult<std::vector<std::uint8_t>> read_to_end(Timed& stream, std::size_t most) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> piece(65536);
  while (bytes.size() < most) {
    auto got = stream.read(std::span(piece).first(std::min(piece.size(), most - bytes.size())));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  return bytes;
}

// Fresh for each question: the system's random source, drawn anew each time.
Nonce fresh_nonce() {
  static thread_local std::random_device source;
  Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); i += 4) {
    const std::uint32_t word = source();
    for (std::size_t j = 0; j < 4; ++j) nonce[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return nonce;
}

}  // namespace

IoResult<Items> ask_peer(const platform::SocketAddress& peer, const LanKey& key,
                         std::span<const cas::Hash32> keys, SteadyClock::time_point deadline) {
  if (peer.port() == 65535) return std::unexpected(IoFailure::of(std::errc::invalid_argument));
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left.count() <= 0) return std::unexpected(IoFailure::of(std::errc::timed_out));
  keys = keys.first(std::min<std::size_t>(keys.size(), kMostKeysAsked));
  std::string host = peer.to_string();
  host = host.substr(0, host.rfind(':'));
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  auto connection = platform::TcpStream::connect(host, static_cast<std::uint16_t>(peer.port() + 1),
                                                 std::min(left, kMostConnectTime));
  if (!connection) return std::unexpected(IoFailure{connection.error(), {}});
  // The peer proves the key before the question goes: a stranger hears
  // nothing of what is asked, and the question, sealed under this
  // connection's key, cannot be played to a member again.
  Timed proving(*connection, deadline, std::nullopt);
  auto channel = tarnel::lan::prove_key(proving, key);
  if (!channel) return std::unexpected(failure_of(channel.error()));
  Timed stream(*connection, *channel, deadline, std::nullopt);
  const std::vector<std::uint8_t> question = write_question(key, fresh_nonce(), keys);
  Mac question_mac;
  std::copy_n(question.end() - 32, 32, question_mac.begin());
  if (auto wrote = stream.write_all(question); !wrote)
    return std::unexpected(failure_of(wrote.error()));
  const auto n = static_cast<std::uint32_t>(keys.size());
  auto answer = read_to_end(stream, longest_answer(n) + 1);
  if (!answer) return std::unexpected(failure_of(answer.error()));
  if (answer->empty())
    return std::unexpected(IoFailure::of(std::errc::io_error, "a peer closed without answering"));
  auto items = read_answer(key, question_mac, n, *answer);
  if (!items) return std::unexpected(IoFailure::of(std::errc::bad_message, kNotAnAnswer));
  return std::move(*items);
}

void answer_peer(const platform::TcpStream& connection, const std::weak_ptr<Cache>& cache_ref,
                 const std::optional<LanKey>& key) {
  if (!key) return;
  std::shared_ptr<Cache> cache = cache_ref.lock();
  if (!cache) return;
  // The asker's proof and its whole question arrive within one bound; this
  // side proves itself only to an asker that proved first.
  Timed proving(connection, SteadyClock::now() + kQuestionArrives, std::nullopt);
  auto channel = tarnel::lan::check_asker(proving, *key);
  if (!channel) return;
  Timed reading(connection, *channel, proving.deadline, std::nullopt);
  std::vector<std::uint8_t> question(kQuestionHeadLen);
  if (!reading.read_exact(question)) return;
  auto n = question_count(std::span(question).first<kQuestionHeadLen>());
  if (!n) return;
  question.resize(kQuestionHeadLen + 32 * std::size_t{*n} + 32);
  if (!reading.read_exact(std::span(question).subspan(kQuestionHeadLen))) return;
  auto asked = read_question(*key, question);
  if (!asked) return;
  // A record kept a moment ago has its chunks still in memory, where the
  // peer server cannot reach them; written now, the asker can fetch them.
  if (std::ranges::any_of(asked->keys, [&](const cas::Hash32& wanted) { return cache->holds_in_memory(wanted); })) {
    (void)cache->flush();
  }
  Items items;
  for (const cas::Hash32& wanted : asked->keys) {
    std::optional<Record> record = cache->record_here(wanted);
    items.push_back(record ? std::optional<RecordBytes>(record->encode()) : std::nullopt);
  }
  cache.reset();
  const std::vector<std::uint8_t> answer = write_answer(*key, asked->mac, items);
  Timed writing(connection, *channel, SteadyClock::now() + kAnswerLeaves, std::nullopt);
  (void)writing.write_all(answer);
}

}  // namespace tarnel::ddc::lan
