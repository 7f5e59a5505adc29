#pragma once
// A TCP stream held to one deadline for a whole exchange. Read and write
// time-outs alone let a server that sends a byte now and then keep a request
// open for as long as it likes; here every read and send may wait only for
// what is left until the deadline, and past it gives "timed out".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

#include "platform/tcp.h"
#include "tolva_client/source.h"

namespace tarnel::tolva_client {

class DeadlineStream : public Source {
 public:
  using Clock = std::chrono::steady_clock;

  // `stream` must outlive this; its time-outs are changed on every call.
  DeadlineStream(const platform::TcpStream& stream, Clock::time_point deadline)
      : stream_(&stream), deadline_(deadline) {}

  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override;
  std::error_code write_all(std::span<const std::uint8_t> bytes);

 private:
  // Sets the time-out of the direction about to be used to the time left;
  // "timed out" when none is.
  std::error_code wait_at_most_what_is_left(bool reading) const;

  const platform::TcpStream* stream_;
  Clock::time_point deadline_;
};

}  // namespace tarnel::tolva_client
