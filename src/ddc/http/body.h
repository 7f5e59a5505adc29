#pragma once
// Body: the reader of one request's body, sized or chunked, handed out in
// slices of the connection's read buffer. Every step has a deadline: 30 s
// for the next step, and after the first 30 s an average of 16 KiB/s.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ddc/http/head.h"
#include "ddc/http/wire.h"

namespace tarnel::ddc::http {

Clock::time_point deadline_for(Clock::time_point start, std::uint64_t bytes);

class Body {
 public:
  Body(WireReader& reader, const Head& head)
      : start_(Clock::now()),
        reader_(reader),
        chunked_(head.chunked),
        remaining_(head.chunked ? 0 : head.length),
        expect_pending_(head.expect_continue) {}

  // The next piece (valid until the next call), or nothing at the end.
  IoResult<std::optional<std::span<const std::uint8_t>>> next();
  // The whole body, refused once it would pass `limit`.
  std::expected<std::vector<std::uint8_t>, Refused> read(std::uint64_t limit);

  bool failed() const { return failed_; }
  bool done() const { return done_; }
  bool expect_pending() const { return expect_pending_; }
  // Whether anything of the body may still be unread.
  bool has_more() const { return chunked_ ? !done_ : remaining_ > 0; }
  // What a sized body still holds; nothing for a chunked one.
  std::optional<std::uint64_t> left() const {
    return chunked_ ? std::nullopt : std::optional<std::uint64_t>(remaining_);
  }
  std::uint64_t consumed() const { return consumed_; }

 private:
  IoResult<std::optional<std::span<const std::uint8_t>>> step();
  IoResult<bool> next_chunk_header();
  IoFailure fail(IoFailure failure) {
    failed_ = true;
    return failure;
  }

  Clock::time_point start_;
  WireReader& reader_;
  bool chunked_;
  std::uint64_t remaining_;
  bool first_chunk_ = true;
  std::uint64_t consumed_ = 0;
  bool expect_pending_;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace tarnel::ddc::http
