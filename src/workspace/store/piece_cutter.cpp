/*
 * Cuts a stream buffer by buffer: each cut reads on from filled_ and moves start_ past every whole
 * chunk, and carry must run before the next cut, as both are offsets into the buffer last filled.
 */
#include "workspace/store/piece_cutter.h"

#include <cstring>

#include "cas/packframe.h"

namespace tarnel::workspace::store {

cas::Hash32 name_chunk(std::span<const std::uint8_t> buffer, std::size_t at, std::uint32_t length) {
  return cas::packframe::chunk_id(buffer.subspan(at, length));
}

std::expected<Piece, std::error_code> PieceCutter::cut(std::span<std::uint8_t> buffer) {
  return cut_naming(buffer, true);
}

std::expected<Piece, std::error_code> PieceCutter::cut_unnamed(std::span<std::uint8_t> buffer) {
  return cut_naming(buffer, false);
}

std::expected<Piece, std::error_code> PieceCutter::cut_naming(std::span<std::uint8_t> buffer,
                                                              bool name) {
  while (!ended_ && filled_ < buffer.size()) {
    auto got = fill_(buffer.subspan(filled_));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) ended_ = true;
    filled_ += *got;
  }
  Piece piece;
  while (auto length = cutter_.cut(buffer.subspan(start_, filled_ - start_), ended_)) {
    const auto chunk_len = static_cast<std::uint32_t>(*length);
    piece.chunks.push_back(
        {name ? name_chunk(buffer, start_, chunk_len) : cas::Hash32{}, chunk_len});
    start_ += *length;
  }
  // Input that ends just as the buffer fills is not last yet: the read that gives 0 comes in the
  // next cut.
  piece.last = ended_ && start_ == filled_;
  return piece;
}

void PieceCutter::carry(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) {
  const std::size_t left = filled_ - start_;
  // The spans may overlap, hence memmove: with filled_ 1000 and start_ 400, 600 bytes move and the
  // next read lands at 600.
  std::memmove(to.data(), from.data() + start_, left);
  filled_ = left;
  start_ = 0;
}

}  // namespace tarnel::workspace::store
