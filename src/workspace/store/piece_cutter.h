#pragma once
// PieceCutter: the part of adding a file that needs no batch. It reads one
// stream into a buffer at a time, cuts the bytes into content-defined chunks
// and names each, so that several files can be cut on threads of their own
// while one thread adds their chunks to the batch in order.
//
// One buffer-full is a piece: the whole chunks that lie back to back from
// the buffer's first byte. The start of a chunk that the buffer ends in is
// carried to the front of the next buffer (which may be the same one), as
// the cutter wants every chunk from its first byte.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <system_error>
#include <vector>

#include "cas/cdc.h"
#include "cas/types.h"

namespace tarnel::workspace::store {

// The length of the buffers that adding reads into: one piece at most.
inline constexpr std::size_t kAddBufferLen = 4194304;

// Fills the front of the span it is given; gives how many bytes it put there,
// 0 at the end of the input.
using Fill = std::function<std::expected<std::size_t, std::error_code>(std::span<std::uint8_t>)>;

struct Piece {
  std::vector<cas::ChunkRef> chunks;  // in stream order, from the buffer's first byte
  bool last = false;                  // the stream ends with these chunks
};

// Belongs to one thread at a time; the buffers it is given must be one
// length throughout.
// The id of the chunk of `length` bytes at `at` of a piece's buffer.
cas::Hash32 name_chunk(std::span<const std::uint8_t> buffer, std::size_t at, std::uint32_t length);

class PieceCutter {
 public:
  explicit PieceCutter(Fill fill) : fill_(std::move(fill)) {}

  // Reads into `buffer` after the bytes carried into it until it is full or
  // the input ends, then cuts and names every whole chunk in it. A read
  // failure gives its error; what was read in this call is then not cut.
  std::expected<Piece, std::error_code> cut(std::span<std::uint8_t> buffer);
  // `cut` without naming the chunks: their ids are left for the caller to
  // fill in (name_chunk), so that other threads can name them.
  std::expected<Piece, std::error_code> cut_unnamed(std::span<std::uint8_t> buffer);
  // Moves the bytes after the last piece's chunks from the end of `from` to
  // the front of `to`.
  void carry(std::span<const std::uint8_t> from, std::span<std::uint8_t> to);

 private:
  std::expected<Piece, std::error_code> cut_naming(std::span<std::uint8_t> buffer, bool name);

  Fill fill_;
  cas::cdc::Cutter cutter_;
  std::size_t filled_ = 0;  // bytes of the buffer that hold the stream
  std::size_t start_ = 0;   // where the chunk not yet cut starts
  bool ended_ = false;
};

}  // namespace tarnel::workspace::store
