#pragma once
// One question to one peer about cache records, and the answering of one
// question on this computer. A peer's question port is its peer server's
// port + 1. Each connection begins as a peer server's does: both ends
// prove the key (lan/lan_key.h), and the question and its answer travel
// in that connection's sealed records.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ddc/io_failure.h"
#include "ddc/lan/question.h"
#include "platform/socket_address.h"
#include "platform/tcp.h"

namespace tarnel::ddc {
class Cache;
}

namespace tarnel::ddc::lan {

inline constexpr std::chrono::milliseconds kMostConnectTime{400};
inline constexpr std::chrono::milliseconds kQuestionArrives{1500};
inline constexpr std::chrono::seconds kAnswerLeaves{5};
inline constexpr const char* kNotAnAnswer = "a peer's answer is not one, or is not from someone in the game";

using Items = std::vector<std::optional<RecordBytes>>;

// Asks the peer for the records of at most 256 keys; every step ends by the
// deadline. An answer that is not one under the key is a bad message (invalid data).
IoResult<Items> ask_peer(const platform::SocketAddress& peer, const LanKey& key, std::span<const cas::Hash32> keys,
                         std::chrono::steady_clock::time_point deadline);

// Answers one question on the connection with what this computer holds, or
// closes it without a word: no cache, no key, or no valid question in time.
void answer_peer(const platform::TcpStream& connection, const std::weak_ptr<Cache>& cache,
                 const std::optional<LanKey>& key);

}  // namespace tarnel::ddc::lan
