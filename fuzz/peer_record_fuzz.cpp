// Reads arbitrary bytes as what an answering peer hears after the proof of
// the key: once as they are, where every record must be refused or cut off
// without harm, and once sealed as the asker would seal them (the first
// byte chooses where records end), where the same bytes must come back and
// the questions in them be read as the server reads them.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lan/channel.h"
#include "lan/lan_key.h"
#include "lan/timed.h"
#include "lan/wire.h"
#include "platform/tcp.h"

using namespace tarnel;

namespace {

// Small enough for a socket's buffer to hold it whole before any is read.
constexpr std::size_t kMostBytes = 65536;

const lan::SealKey kConnectionKey = [] {
  lan::SealKey key;
  key.fill(0x42);
  return key;
}();

struct Pair {
  platform::TcpStream ours;
  platform::TcpStream theirs;
};

Pair pair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
  return {platform::TcpStream(platform::UniqueFd(fds[0])),
          platform::TcpStream(platform::UniqueFd(fds[1]))};
}

// Everything the answerer's side reads until the stream ends or is refused.
std::vector<std::uint8_t> heard(std::span<const std::uint8_t> sent, bool questions) {
  Pair ends = pair();
  if (ends.theirs.write_all(sent)) __builtin_trap();
  ends.theirs.shut_writing();
  lan::Channel channel = lan::channel_for(kConnectionKey, lan::Role::Answerer);
  lan::Timed reading(ends.ours, channel, std::nullopt, std::nullopt);
  std::vector<std::uint8_t> got;
  if (questions) {
    while (lan::wire::read_question(reading)) {
    }
    return got;
  }
  std::uint8_t room[4096];
  for (;;) {
    auto n = reading.read(room);
    if (!n || *n == 0) return got;
    got.insert(got.end(), room, room + *n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMostBytes) return 0;
  std::span<const std::uint8_t> bytes(data, size);
  heard(bytes, false);
  heard(bytes, true);

  const std::size_t step = std::size_t{data[0]} * 64 + 1;
  const auto plain = bytes.subspan(1);
  lan::Channel asker = lan::channel_for(kConnectionKey, lan::Role::Asker);
  platform::Bytes records;
  for (std::size_t at = 0; at < plain.size(); at += step) {
    asker.out.seal(plain.subspan(at, std::min(step, plain.size() - at)), records);
  }
  if (records.size() > kMostBytes + kMostBytes / 2) return 0;
  const std::vector<std::uint8_t> back = heard(records, false);
  if (!std::equal(back.begin(), back.end(), plain.begin(), plain.end())) __builtin_trap();
  heard(records, true);
  return 0;
}
