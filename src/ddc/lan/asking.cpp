#include "ddc/lan/asking.h"

#include <algorithm>
#include <random>

#include "ddc/cache.h"

namespace tarnel::ddc::lan {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Every read and write of a connection ends by one deadline.
class ByDeadline {
 public:
  ByDeadline(const platform::TcpStream& stream, SteadyClock::time_point deadline)
      : stream_(stream), deadline_(deadline) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> into) {
    auto left = time_left();
    if (!left) return std::unexpected(left.error());
    if (auto set = stream_.set_read_timeout(*left)) return std::unexpected(IoFailure{set, {}});
    auto got = stream_.read(into);
    if (!got) return std::unexpected(failure_of(got.error()));
    return *got;
  }

  IoResult<void> read_exact(std::span<std::uint8_t> into) {
    while (!into.empty()) {
      auto got = read(into);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return std::unexpected(IoFailure::of(std::errc::io_error, "unexpected end of file"));
      into = into.subspan(*got);
    }
    return {};
  }

  IoResult<void> write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      auto left = time_left();
      if (!left) return std::unexpected(left.error());
      if (auto set = stream_.set_write_timeout(*left)) return std::unexpected(IoFailure{set, {}});
      auto sent = stream_.write_some(bytes);
      if (!sent) return std::unexpected(failure_of(sent.error()));
      bytes = bytes.subspan(*sent);
    }
    return {};
  }

  // Reads until the other side closes, taking at most `most` bytes.
  IoResult<std::vector<std::uint8_t>> read_to_end(std::size_t most) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> piece(65536);
    while (bytes.size() < most) {
      auto got = read(std::span(piece).first(std::min(piece.size(), most - bytes.size())));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return bytes;
  }

 private:
  static IoFailure failure_of(std::error_code error) {
    if (platform::is_timeout(error)) return IoFailure::of(std::errc::timed_out);
    return IoFailure{error, {}};
  }

  IoResult<std::chrono::milliseconds> time_left() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
    if (left.count() <= 0) return std::unexpected(IoFailure::of(std::errc::timed_out));
    return left;
  }

  const platform::TcpStream& stream_;
  SteadyClock::time_point deadline_;
};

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

IoResult<Items> ask_peer(const platform::SocketAddress& peer, const LanKey& key, std::span<const cas::Hash32> keys,
                         SteadyClock::time_point deadline) {
  if (peer.port() == 65535) return std::unexpected(IoFailure::of(std::errc::invalid_argument));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left.count() <= 0) return std::unexpected(IoFailure::of(std::errc::timed_out));
  keys = keys.first(std::min<std::size_t>(keys.size(), kMostKeysAsked));
  std::string host = peer.to_string();
  host = host.substr(0, host.rfind(':'));
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  auto connection = platform::TcpStream::connect(host, static_cast<std::uint16_t>(peer.port() + 1),
                                                 std::min(left, kMostConnectTime));
  if (!connection) return std::unexpected(IoFailure{connection.error(), {}});
  const std::vector<std::uint8_t> question = write_question(key, fresh_nonce(), keys);
  Mac question_mac;
  std::copy_n(question.end() - 32, 32, question_mac.begin());
  ByDeadline stream(*connection, deadline);
  if (auto wrote = stream.write_all(question); !wrote) return std::unexpected(wrote.error());
  const auto n = static_cast<std::uint32_t>(keys.size());
  auto answer = stream.read_to_end(longest_answer(n) + 1);
  if (!answer) return std::unexpected(answer.error());
  if (answer->empty()) return std::unexpected(IoFailure::of(std::errc::io_error, "a peer closed without answering"));
  auto items = read_answer(key, question_mac, n, *answer);
  if (!items) return std::unexpected(IoFailure::of(std::errc::bad_message, kNotAnAnswer));
  return std::move(*items);
}

void answer_peer(const platform::TcpStream& connection, const std::weak_ptr<Cache>& cache_ref,
                 const std::optional<LanKey>& key) {
  if (!key) return;
  std::shared_ptr<Cache> cache = cache_ref.lock();
  if (!cache) return;
  ByDeadline reading(connection, SteadyClock::now() + kQuestionArrives);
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
  ByDeadline writing(connection, SteadyClock::now() + kAnswerLeaves);
  (void)writing.write_all(answer);
}

}  // namespace tarnel::ddc::lan
