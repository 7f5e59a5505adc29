#pragma once
// Reading one whole HTTP/1.1 answer (head and body) from a stream: bodies
// by chunks, by length, or to the end of the stream, never more than
// kMaxBody, and never trusting a length before the bytes are there.

#include "tolva_client/incoming.h"
#include "tolva_client/reply.h"
#include "tolva_client/send.h"
#include "tolva_client/source.h"

namespace tarnel::tolva_client {

inline constexpr std::size_t kMaxHead = 65536;
inline constexpr std::size_t kMaxChunkLine = 1024;

// How an answer's body is delimited, as its head says.
struct BodyFraming {
  enum class Kind { None, Chunked, Length, ToEnd };
  Kind kind = Kind::ToEnd;
  std::uint64_t length = 0;  // Length only
};

// None for an answer to HEAD and for 204 and 304; chunked when a
// Transfer-Encoding names it, whatever lengths are given beside it; else
// the length that every Content-Length gives; else the end of the stream.
// Lengths that are not numbers or that disagree frame no body at all
// (RFC 9112 6.3): both carriers refuse them, whichever one a reader would
// have picked.
TolvaResult<BodyFraming> body_framing(const Reply& head, bool is_head);

TolvaResult<Reply> read_answer_body(Incoming<Source>& in, bool is_head,
                                    const SendOptions& options);

}  // namespace tarnel::tolva_client
