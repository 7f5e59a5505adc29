#include "lan/timed.h"

#include <algorithm>
#include <cerrno>

#include "lan/io_errors.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "platform/send_file.h"
#include "platform/try.h"

namespace tarnel::lan {
namespace {

using workspace::WorkspaceError;
using workspace::WorkspaceResult;

// sendfile splices through a pipe of 64 KiB and waits afresh for each
// pipeful, so one call of more could wait past the time-out it was given.
constexpr std::size_t kMaxSendFileLen = 65536;
// The slowest average a transfer may keep once its head start is over.
constexpr std::uint64_t kLeastBytesPerSecond = 16384;

WorkspaceError timed_out() {
  return WorkspaceError::from_io(std::make_error_code(std::errc::timed_out));
}

// A socket time-out of zero waits for ever, so a time left below one
// millisecond is rounded up.
std::optional<std::chrono::milliseconds> socket_limit(std::optional<Clock::duration> left) {
  if (!left) return std::nullopt;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left);
  return std::max(ms, std::chrono::milliseconds(1));
}

WorkspaceError io_failure(std::error_code error) {
  if (platform::is_timeout(error)) return timed_out();
  return WorkspaceError::from_io(error);
}

// Whether a time-out already set may stay for a call that has `wanted`
// left: it must not let the call wait past the end, and one far shorter
// would cut call after call short.
bool still_fits(bool known, std::optional<std::chrono::milliseconds> set,
                std::optional<std::chrono::milliseconds> wanted) {
  if (!known) return false;
  if (!wanted || !set) return !wanted && !set;
  return *set <= *wanted && *set * 2 >= *wanted;
}

// One sendfile, again when a signal cut it short before it sent anything.
std::expected<std::size_t, std::error_code> send_file_once(int socket, int file,
                                                           std::uint64_t offset,
                                                           std::size_t length) {
  auto at = static_cast<off_t>(offset);
  ssize_t sent = 0;
  do {
    sent = platform::send_file_quietly(socket, file, at, length);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return static_cast<std::size_t>(sent);
}

}  // namespace

std::optional<Clock::time_point> Timed::end() const {
  std::optional<Clock::time_point> end;
  if (grace) {
    auto stall_end = last_moved + *grace;
    auto rate_end =
        started + *grace + std::chrono::milliseconds(moved * 1000 / kLeastBytesPerSecond);
    end = std::min(stall_end, rate_end);
  }
  if (deadline && (!end || *deadline < *end)) end = deadline;
  return end;
}

WorkspaceResult<std::optional<Clock::duration>> Timed::remaining(Clock::time_point now) const {
  auto ends = end();
  if (!ends) return std::optional<Clock::duration>();
  if (*ends <= now) return std::unexpected(timed_out());
  return std::optional<Clock::duration>(*ends - now);
}

void Timed::note_moved(std::size_t count) {
  moved += count;
  last_moved = Clock::now();
}

WorkspaceResult<bool> Timed::limit(Way way) {
  auto left = TARNEL_TRY(remaining());
  auto wanted = socket_limit(left);
  SetLimit& set = way == Way::Read ? read_limit_ : write_limit_;
  if (!still_fits(set.known, set.limit, wanted)) {
    auto failed =
        way == Way::Read ? stream_->set_read_timeout(wanted) : stream_->set_write_timeout(wanted);
    if (failed) return std::unexpected(io_failure(failed));
    set = SetLimit{true, wanted};
  }
  return set.limit != wanted;
}

template <typename Call>
WorkspaceResult<std::size_t> Timed::timed_call(Way way, Call call) {
  for (;;) {
    const bool shorter = TARNEL_TRY(limit(way));
    std::expected<std::size_t, std::error_code> done = call();
    if (done) {
      note_moved(*done);
      return *done;
    }
    // A time-out shorter than the time that was left fired: try again
    // with the time left now, which the next limit sets exactly.
    if (shorter && platform::is_timeout(done.error())) {
      if (way == Way::Read) {
        read_limit_.known = false;
      } else {
        write_limit_.known = false;
      }
      continue;
    }
    return std::unexpected(io_failure(done.error()));
  }
}

WorkspaceResult<std::size_t> Timed::raw_read(std::span<std::uint8_t> into) {
  return timed_call(Way::Read, [&] { return stream_->read(into); });
}

WorkspaceResult<void> Timed::raw_read_exact(std::span<std::uint8_t> into) {
  while (!into.empty()) {
    std::size_t got = TARNEL_TRY(raw_read(into));
    if (got == 0) return std::unexpected(WorkspaceError::from_io(PeerIoErrc::UnexpectedEof));
    into = into.subspan(got);
  }
  return {};
}

WorkspaceResult<void> Timed::raw_write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t sent =
        TARNEL_TRY(timed_call(Way::Write, [&] { return stream_->write_some(bytes); }));
    if (sent == 0) return std::unexpected(WorkspaceError::from_io(PeerIoErrc::WriteZero));
    bytes = bytes.subspan(sent);
  }
  return {};
}

WorkspaceResult<bool> Timed::read_record() {
  Channel& channel = *channel_;
  std::uint8_t head[kRecordHeadLen];
  std::size_t got = TARNEL_TRY(raw_read(head));
  if (got == 0) return false;
  TARNEL_TRY(raw_read_exact(std::span(head).subspan(got)));
  const std::uint32_t length = platform::le::load32(head);
  // Checked before any room is made for it: the length is the peer's claim.
  if (length == 0 || length > kMaxRecordLen)
    return std::unexpected(WorkspaceError::damaged(kRecordTooLong));
  channel.received.resize_for_overwrite(length + kRecordTagLen);
  channel.taken = 0;
  auto body = std::span(channel.received);
  if (auto read = raw_read_exact(body); !read) {
    channel.received.clear();
    return std::unexpected(read.error());
  }
  const bool sealed =
      channel.in.open(body.first(length), body.subspan(length).first<kRecordTagLen>());
  channel.received.resize(length);
  if (!sealed) {
    channel.received.clear();
    return std::unexpected(WorkspaceError::damaged(kRecordRefused));
  }
  return true;
}

WorkspaceResult<std::size_t> Timed::read(std::span<std::uint8_t> into) {
  if (!channel_) return raw_read(into);
  if (into.empty()) return 0;
  if (channel_->waiting() == 0 && !TARNEL_TRY(read_record())) return 0;
  Channel& channel = *channel_;
  const std::size_t n = std::min(into.size(), channel.waiting());
  std::copy_n(channel.received.begin() + static_cast<std::ptrdiff_t>(channel.taken), n,
              into.begin());
  channel.taken += n;
  return n;
}

WorkspaceResult<void> Timed::read_exact(std::span<std::uint8_t> into) {
  while (!into.empty()) {
    std::size_t got = TARNEL_TRY(read(into));
    if (got == 0) return std::unexpected(WorkspaceError::from_io(PeerIoErrc::UnexpectedEof));
    into = into.subspan(got);
  }
  return {};
}

WorkspaceResult<std::size_t> Timed::write_sealed(std::span<const std::uint8_t> bytes) {
  Channel& channel = *channel_;
  const std::size_t n = std::min(bytes.size(), kMaxRecordLen);
  channel.sending.clear();
  channel.out.seal(bytes.first(n), channel.sending);
  // A record cut off part-way leaves the stream unusable, as the peer
  // cannot find the next one: the whole record goes or the write fails.
  TARNEL_TRY(raw_write_all(channel.sending));
  return n;
}

WorkspaceResult<std::size_t> Timed::write(std::span<const std::uint8_t> bytes) {
  if (channel_) {
    if (bytes.empty()) return 0;
    return write_sealed(bytes);
  }
  return timed_call(Way::Write, [&] { return stream_->write_some(bytes); });
}

WorkspaceResult<void> Timed::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t sent = TARNEL_TRY(write(bytes));
    if (sent == 0) return std::unexpected(WorkspaceError::from_io(PeerIoErrc::WriteZero));
    bytes = bytes.subspan(sent);
  }
  return {};
}

WorkspaceResult<void> Timed::send_file_all(int file, std::uint64_t offset, std::uint64_t length) {
  if (channel_) return send_file_sealed(file, offset, length);
  while (length > 0) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxSendFileLen));
    std::size_t sent = TARNEL_TRY(
        timed_call(Way::Write, [&] { return send_file_once(stream_->fd(), file, offset, step); }));
    // The file ended before the bytes it was to hold: it is not what the
    // store said it was.
    if (sent == 0) return std::unexpected(WorkspaceError::from_io(PeerIoErrc::UnexpectedEof));
    offset += sent;
    length -= sent;
  }
  return {};
}

WorkspaceResult<void> Timed::send_file_sealed(int file, std::uint64_t offset,
                                              std::uint64_t length) {
  // The bytes must pass through here to be sealed, so the kernel cannot
  // send them straight from the file: they are read into the record's
  // room and sealed where they lie.
  platform::Bytes& record = channel_->sending;
  while (length > 0) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxRecordLen));
    record.resize_for_overwrite(kRecordHeadLen + step + kRecordTagLen);
    if (platform::read_exact_at(file, offset, std::span(record).subspan(kRecordHeadLen, step))) {
      return std::unexpected(WorkspaceError::from_io(PeerIoErrc::UnexpectedEof));
    }
    channel_->out.seal_in_place(record);
    TARNEL_TRY(raw_write_all(record));
    offset += step;
    length -= step;
  }
  return {};
}

}  // namespace tarnel::lan
