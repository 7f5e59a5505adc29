/*
 * Reads one answer in the order its bytes come: the head up to its blank line, then a body whose
 * end body_framing works out from that head. read_answer_body drives this and hands the reply to a
 * reader for chunks, for a known length or for the end of the stream, all three built on
 * read_into_body. Faults in the answer itself become `nonsense` errors, and stream errors other
 * than an overlong line become `unreachable`. With keep_partial, a body that breaks off can come
 * back with `cut_short` set.
 */
#include "tolva_client/answer.h"

#include "text/text.h"
#include "tolva_client/ascii.h"
#include "tolva_client/read_onto.h"

namespace tarnel::tolva_client {
namespace {

// Every stream error met while reading an answer, as the client's error.
TolvaError stream_error(std::error_code error) {
  if (error == IoFault::LineTooLong) return TolvaError::nonsense("its headers are too long");
  return TolvaError::unreachable(error.message());
}

// Callers pass the whole body read so far, not just the new bytes. With any status but 200 on_part
// hears nothing, so the text of an error answer never reaches it.
void tell(const SendOptions& options, const Reply& reply, std::span<const std::uint8_t> bytes) {
  if (options.on_part && reply.status == 200) options.on_part(bytes);
}

// Reads `want` more bytes onto the end of `body`, straight from the stream,
// calling `after_read` after every read. The failure that stopped it
// early, the end of the stream included; what came before it stays.
template <typename AfterRead>
std::error_code read_into_body(Incoming<Source>& in, Bytes& body, std::size_t want,
                               AfterRead after_read) {
  // The goal is fixed before the first read, because body.size() grows with each one.
  for (const std::size_t goal = body.size() + want; body.size() < goal;) {
    auto got = read_onto(body, goal - body.size(),
                         [&](std::span<std::uint8_t> room) { return in.read_some(room); });
    if (!got) return got.error();
    if (*got == 0) return IoFault::EndOfStream;
    after_read();
  }
  return {};
}

TolvaResult<std::uint64_t> chunk_size(Incoming<Source>& in) {
  auto line = in.until("\r\n", kMaxChunkLine);
  if (!line) return std::unexpected(stream_error(line.error()));
  std::string_view text = as_text(*line);
  if (!text::is_utf8(text)) return std::unexpected(TolvaError::nonsense("a piece of it has no length"));
  // The line still carries its CRLF, hence the two bytes. What follows a ";" is an extension and
  // is ignored: "1a;x=y" gives 26.
  text.remove_suffix(2);
  text = text.substr(0, text.find(';'));
  auto size = ascii::number(text::trim(text), 16);
  if (!size) return std::unexpected(TolvaError::nonsense("a piece of it has no length"));
  return *size;
}

// Trailer lines are header lines after the body, held to the size of a
// head all together: each is short, but a server could send them without end.
std::optional<TolvaError> skip_trailer(Incoming<Source>& in) {
  std::size_t skipped = 0;
  for (;;) {
    auto line = in.until("\r\n", kMaxChunkLine);
    if (!line) return stream_error(line.error());
    if (line->size() == 2) return std::nullopt;
    skipped += line->size();
    if (skipped > kMaxHead) return TolvaError::nonsense("its headers are too long");
  }
}

TolvaResult<Reply> read_chunked(Incoming<Source>& in, Reply reply, const SendOptions& options) {
  for (;;) {
    auto size = chunk_size(in);
    if (!size) return std::unexpected(size.error());
    // The size is tested alone first, because a huge one added to the body's length could wrap
    // round 64 bits and pass the second test.
    if (*size > kMaxBody || reply.body.size() + *size > kMaxBody) {
      return std::unexpected(TolvaError::nonsense("it is too long"));
    }
    if (*size == 0) {
      if (auto failed = skip_trailer(in)) return std::unexpected(*failed);
      return reply;
    }
    // Only a break within a piece's bytes can give a partial reply; a failure at a size line, a
    // closing CRLF or the trailer is an error even with keep_partial.
    if (auto failed = read_into_body(in, reply.body, static_cast<std::size_t>(*size), [] {})) {
      if (!options.keep_partial) return std::unexpected(stream_error(failed));
      reply.cut_short = failed.message();
      return reply;
    }
    tell(options, reply, reply.body);
    auto end = in.take(2);
    if (!end) return std::unexpected(stream_error(end.error()));
    if ((*end)[0] != '\r' || (*end)[1] != '\n') {
      return std::unexpected(TolvaError::nonsense("a piece of it is not as long as it says"));
    }
  }
}

// The one length that every Content-Length field gives. A field may be a
// list ("5, 5"), as repeated fields are when a proxy joins them.
TolvaResult<std::optional<std::uint64_t>> announced_length(const Reply& head) {
  std::optional<std::uint64_t> agreed;
  for (const auto& [name, value] : head.headers) {
    if (!text::equal_ignoring_ascii_case(name, "content-length")) continue;
    std::string_view rest = value;
    for (;;) {
      std::size_t comma = rest.find(',');
      auto length = ascii::number(ascii::trim(rest.substr(0, comma)));
      // "5, 5" agrees on 5; "5, 6" fails, and so does "5,", whose second item is empty. With no
      // such field at all the result is an empty optional, not an error.
      if (!length || (agreed && *agreed != *length)) {
        return std::unexpected(TolvaError::nonsense("its length is not a number"));
      }
      agreed = length;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return agreed;
}

// body_framing has already held `length` to kMaxBody. on_part hears of every read here, while
// read_chunked tells it once for each complete piece.
TolvaResult<Reply> read_by_length(Incoming<Source>& in, Reply reply, std::uint64_t length,
                                  const SendOptions& options) {
  auto told = [&] { tell(options, reply, reply.body); };
  if (auto failed = read_into_body(in, reply.body, static_cast<std::size_t>(length), told)) {
    if (!options.keep_partial) return std::unexpected(stream_error(failed));
    reply.cut_short = failed.message();
  }
  return reply;
}

TolvaResult<Reply> read_to_end(Incoming<Source>& in, Reply reply) {
  // One byte past the cap is enough to know the body is too long.
  auto failed = read_into_body(in, reply.body, kMaxBody + 1, [] {});
  if (reply.body.size() > kMaxBody) return std::unexpected(TolvaError::nonsense("it is too long"));
  // The end of the stream is how such a body ends, so it counts as success. Any other failure is
  // an error, whatever keep_partial says.
  if (failed && failed != IoFault::EndOfStream) return std::unexpected(stream_error(failed));
  return reply;
}

}  // namespace

TolvaResult<BodyFraming> body_framing(const Reply& head, bool is_head) {
  using Kind = BodyFraming::Kind;
  // This comes before the length fields are looked at, since an answer to HEAD may announce the
  // length of a body that it does not carry.
  if (is_head || head.status == 204 || head.status == 304) return BodyFraming{Kind::None};
  if (auto coding = head.header("transfer-encoding");
      coding && ascii::contains_ignoring_case(*coding, "chunked")) {
    return BodyFraming{Kind::Chunked};
  }
  auto length = announced_length(head);
  if (!length) return std::unexpected(length.error());
  if (!*length) return BodyFraming{Kind::ToEnd};
  if (**length > kMaxBody) return std::unexpected(TolvaError::nonsense("it is too long"));
  return BodyFraming{Kind::Length, **length};
}

TolvaResult<Reply> read_answer_body(Incoming<Source>& in, bool is_head,
                                    const SendOptions& options) {
  auto head = in.until("\r\n\r\n", kMaxHead);
  if (!head) return std::unexpected(stream_error(head.error()));
  auto reply = parse_head(*head);
  if (!reply) return reply;
  auto framing = body_framing(*reply, is_head);
  if (!framing) return std::unexpected(framing.error());
  if (framing->kind != BodyFraming::Kind::None && options.body_room) {
    reply->body = options.body_room->take();
  }
  switch (framing->kind) {
    case BodyFraming::Kind::None:
      return reply;
    case BodyFraming::Kind::Chunked:
      return read_chunked(in, std::move(*reply), options);
    case BodyFraming::Kind::Length:
      return read_by_length(in, std::move(*reply), framing->length, options);
    case BodyFraming::Kind::ToEnd:
      break;
  }
  return read_to_end(in, std::move(*reply));
}

}  // namespace tarnel::tolva_client
