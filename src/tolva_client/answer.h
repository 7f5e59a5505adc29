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

TolvaResult<Reply> read_answer_body(Incoming<Source>& in, bool is_head,
                                    const SendOptions& options);

}  // namespace tarnel::tolva_client
