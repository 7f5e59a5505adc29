#pragma once
// Bytes: the reader with which decoders of the system's own records take
// fixed-size pieces. A short input is the damaged-data error with the
// record's own phrase ("a journal is cut short"), and takes nothing.
//
// Borrows the bytes it reads: they must outlive the reader and every piece
// it gives. Numbers are read little-endian by the callers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string_view>

#include "workspace/error.h"

namespace tarnel::workspace {

class Bytes {
 public:
  // `cut_short` is a fixed text of the program, kept by reference.
  Bytes(std::span<const std::uint8_t> bytes, std::string_view cut_short)
      : rest_(bytes), cut_short_(cut_short) {}

  // The next N bytes (callers use 1, 2 and 4).
  template <std::size_t N>
  WorkspaceResult<std::array<std::uint8_t, N>> array() {
    auto piece = take(N);
    if (!piece) return std::unexpected(std::move(piece.error()));
    std::array<std::uint8_t, N> out{};
    if constexpr (N > 0) std::memcpy(out.data(), piece->data(), N);
    return out;
  }

  // The next n bytes, as a view into the input.
  WorkspaceResult<std::span<const std::uint8_t>> take(std::size_t n) {
    if (n > rest_.size()) return std::unexpected(WorkspaceError::damaged(std::string(cut_short_)));
    auto piece = rest_.first(n);
    rest_ = rest_.subspan(n);
    return piece;
  }

  std::span<const std::uint8_t> rest() const { return rest_; }
  std::size_t size() const { return rest_.size(); }
  bool empty() const { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
  std::string_view cut_short_;
};

}  // namespace tarnel::workspace
