#pragma once
// Reading an answer body straight onto the end of the bytes kept so far,
// shared by both carriers. The body grows with what has arrived, never
// with what the answer says is coming, so a length that is never sent
// costs nothing; doubling keeps the copies of growing to one pass over the
// body at most.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

#include "platform/bytes.h"

namespace tarnel::tolva_client {

inline constexpr std::size_t kFirstBodyRoom = 65536;

// One `read` of at most `most` bytes onto the end of `body`, which keeps
// exactly the bytes read. `read` takes the room to fill and gives how many
// bytes it wrote there, as a stream's read does.
template <typename Read>
std::expected<std::size_t, std::error_code> read_onto(platform::Bytes& body, std::size_t most,
                                                      Read read) {
  const std::size_t had = body.size();
  if (body.capacity() == had) body.reserve(had + std::min(most, std::max(had, kFirstBodyRoom)));
  const std::size_t room = std::min(most, body.capacity() - had);
  body.resize_for_overwrite(had + room);
  std::expected<std::size_t, std::error_code> got = read(std::span(body).subspan(had, room));
  body.resize(had + (got ? *got : 0));
  return got;
}

}  // namespace tarnel::tolva_client
