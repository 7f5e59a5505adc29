/*
 * Turns a Reply into bytes on a Wire: a head, then a body that comes from memory, from ranges of
 * open files or from chunks of the cache. write_reply builds the head, sends it together with a
 * body held in memory, and leaves the chunk form to write_chunks, which gathers neighbouring
 * chunks of one file into a single send. The head has stated the length before a chunk is looked
 * up, so a failure after that is returned as an error and no other status can be sent.
 */
#include "ddc/http/reply.h"

#include <charconv>
#include <cstring>

#include "ddc/http/body.h"
#include "platform/bytes.h"

namespace tarnel::ddc::http {
namespace {

constexpr std::string_view kAlways =
    "X-Content-Type-Options: nosniff\r\nCross-Origin-Resource-Policy: same-origin\r\nCache-Control: no-store\r\n";

// A reply's head, written into room of its own: nearly every head fits, and
// answering asks no memory of the heap; a longer one goes on in a string.
class HeadText {
 public:
  // Spilling goes one way: once a piece does not fit, everything so far moves to the string and
  // later text follows it there, or the order would be lost. With 1000 bytes used, 30 more make
  // 1030, over 1024, so the 1000 are copied and the 30 appended.
  void add(std::string_view text) {
    if (!spilled_ && used_ + text.size() <= sizeof(room_)) {
      std::memcpy(room_ + used_, text.data(), text.size());
      used_ += text.size();
      return;
    }
    if (!spilled_) spill_.assign(room_, used_);
    spilled_ = true;
    spill_ += text;
  }
  void add(std::uint64_t number) {
    // The largest 64-bit number, 18446744073709551615, has 20 digits, so the conversion cannot run
    // out of room.
    char digits[20];
    const auto written = std::to_chars(digits, digits + sizeof(digits), number);
    add(std::string_view(digits, written.ptr));
  }
  // The view points into this object, so it holds only until the next add or the object's end.
  std::span<const std::uint8_t> bytes() const {
    if (spilled_) return {reinterpret_cast<const std::uint8_t*>(spill_.data()), spill_.size()};
    return {reinterpret_cast<const std::uint8_t*>(room_), used_};
  }

 private:
  char room_[1024];
  std::size_t used_ = 0;
  bool spilled_ = false;
  std::string spill_;
};

IoResult<void> chunk_gone() { return std::unexpected(IoFailure::of(std::errc::bad_message, "a chunk is gone")); }

// A stretch of one open pack file to send, grown while the chunks that
// follow lie right after each other in it: one call sends them all.
struct FileRun {
  // Shared, so that the file stays open while the run waits to be sent.
  std::shared_ptr<const platform::UniqueFd> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  bool extends(const workspace::store::Store::SendFrom& from) const {
    // A run of 1000 bytes from offset 4096 takes only a chunk at 5096 of the same open file.
    return file && from.file == file && from.offset == offset + length;
  }
};

IoResult<void> send_run(Wire& wire, FileRun& run, Clock::time_point deadline) {
  if (!run.file) return {};
  auto wrote = write_file_by(wire, run.file->get(), run.offset, run.length, deadline);
  run = FileRun{};
  return wrote;
}

// Each chunk from memory while it waits for a flush, else from the store:
// straight from its pack file where it lies as it is and has proved itself,
// else read (and proven) into one room that every chunk of the reply uses.
IoResult<void> write_chunks(Wire& wire, Cache& cache, const std::vector<cas::ChunkRef>& chunks) {
  const auto start = Clock::now();
  std::uint64_t written = 0;
  platform::Bytes room;
  FileRun run;
  for (const cas::ChunkRef& ref : chunks) {
    const auto deadline = deadline_for(start, written);
    SharedChunk held = cache.pending_chunk(ref.id);
    std::optional<workspace::store::Store::SendFrom> from;
    if (!held) {
      room.resize_for_overwrite(ref.length);  // chunk_to_send fills it, or says where the bytes lie
      auto found = cache.store()->chunk_to_send(ref.id, room);
      if (!found || !*found) return chunk_gone();
      from = std::move(**found);
      if (from->file && run.extends(*from)) {
        run.length += ref.length;
        // Counted for the next deadline as soon as it joins the run, before it has been sent.
        written += ref.length;
        continue;
      }
    } else if (held->size() != ref.length) {
      return chunk_gone();
    }
    // What the run has gathered comes before this chunk in the body, so it must go first.
    if (auto sent = send_run(wire, run, deadline); !sent) return sent;
    IoResult<void> wrote;
    if (held) {
      wrote = write_by(wire, *held, deadline);
    } else if (from->file) {
      // Nothing is sent yet: wrote stays a success, and the run leaves when a chunk comes that
      // does not extend it, or after the loop. Chunks of 100, 200 and 300 bytes at offsets 0, 100
      // and 300 go as one send of 600.
      run = FileRun{from->file, from->offset, ref.length};
    } else {
      wrote = write_by(wire, room, deadline);
    }
    if (!wrote) return wrote;
    written += ref.length;
  }
  return send_run(wire, run, deadline_for(start, written));
}

}  // namespace

Reply Reply::with(std::uint16_t status, std::string_view content_type, std::string_view text) {
  return with(status, content_type, std::vector<std::uint8_t>(text.begin(), text.end()));
}

Reply Reply::with(std::uint16_t status, std::string_view content_type, std::vector<std::uint8_t> bytes) {
  Reply reply;
  reply.status = status;
  reply.content_type = std::string(content_type);
  reply.bytes = std::move(bytes);
  return reply;
}

Reply Reply::refused(const Refused& refusal) {
  return with(refusal.status, kPlainText, std::string(refusal.message) + "\n");
}

Refused refused_from(const Refusal& refusal) {
  switch (refusal.kind) {
    case Refusal::Kind::TooLarge: return refused::kTooLarge;
    case Refusal::Kind::Closed: return {503, "the cache is being stopped, and takes nothing more"};
    case Refusal::Kind::Disk: break;
  }
  return {507, "this computer's disk did not take it"};
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: return "Answer";
  }
}

IoResult<void> write_reply(Wire& wire, Cache& cache, const Reply& reply, bool head_only, bool keep_alive) {
  HeadText head;
  head.add("HTTP/1.1 ");
  head.add(std::uint64_t{reply.status});
  head.add(" ");
  head.add(reason_phrase(reply.status));
  head.add("\r\n");
  // HTTP allows no Content-Length on a 204.
  if (reply.status != 204) {
    head.add("Content-Length: ");
    head.add(reply.length());
    head.add("\r\n");
  }
  if (!reply.content_type.empty()) {
    head.add("Content-Type: ");
    head.add(reply.content_type);
    head.add("\r\n");
  }
  for (const auto& [name, value] : reply.headers) {
    head.add(name);
    head.add(": ");
    head.add(value);
    head.add("\r\n");
  }
  head.add(kAlways);
  head.add(keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
  std::span<const std::uint8_t> body;
  // The file form needs bytes to be empty: they would go out ahead of the places, and the stated
  // length does not count them.
  if (!reply.chunk_form && !head_only) body = reply.bytes;
  const std::span<const std::uint8_t> head_bytes = head.bytes();
  const bool from_files = !reply.places.empty() && !head_only;
  const bool chunks_follow = reply.chunk_form && !head_only && !reply.chunks.empty();
  const std::size_t length = head_bytes.size() + (from_files ? reply.stated_length : body.size());
  // Half a minute, and a second more for each full 16 KiB: a 1 MiB body with a short head gets 30
  // + 64 = 94 seconds. Chunks are not counted, as write_chunks sets deadlines of its own.
  const auto deadline = Clock::now() + std::chrono::seconds(30) + std::chrono::seconds(length / 16384);
  // The head waits for the body's first bytes, to leave in the same packets.
  const bool hold = from_files || chunks_follow;
  if (hold) wire.hold_for_more(true);
  auto wrote = write_by(wire, head_bytes, body, deadline);
  // Let go before the error is looked at, so that no way out leaves the wire holding.
  if (hold) wire.hold_for_more(false);
  if (!wrote) return wrote;
  if (from_files) {
    for (const SendPlace& place : reply.places) {
      if (auto sent = write_file_by(wire, place.file->get(), place.offset, place.length, deadline); !sent) return sent;
    }
    return {};
  }
  if (reply.chunk_form && !head_only) return write_chunks(wire, cache, reply.chunks);
  return {};
}

}  // namespace tarnel::ddc::http
