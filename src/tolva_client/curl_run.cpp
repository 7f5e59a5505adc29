#include "tolva_client/curl_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/file_status.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "tolva_client/read_onto.h"

namespace tarnel::tolva_client {
namespace {

using namespace std::chrono_literals;
using process::Clock;

// How often the files' sizes are looked at: what curl writes past a cap is
// what it can write in this time.
constexpr auto kLookEvery = 10ms;
constexpr std::size_t kMostSaid = 65536;

struct Channel {
  platform::UniqueFd ours;
  platform::UniqueFd theirs;
};

// Standard input is one end of a socket pair rather than a pipe: a send to a
// curl that ended before reading all of it fails without raising SIGPIPE.
std::expected<Channel, std::error_code> input_channel() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return std::unexpected(platform::last_error());
  }
  return Channel{platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

std::expected<Channel, std::error_code> error_channel() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(platform::last_error());
  platform::UniqueFd read_end(ends[0]);
  platform::UniqueFd write_end(ends[1]);
  // Only our end waits for nothing: curl's own writes block as usual.
  int flags = ::fcntl(write_end.get(), F_GETFL);
  if (flags < 0 || ::fcntl(write_end.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(platform::last_error());
  }
  return Channel{std::move(read_end), std::move(write_end)};
}

// Reads what curl wrote into its output pipe; the error of a read that
// found nothing to read now, as the system's "try again".
std::expected<std::size_t, std::error_code> read_pipe(int fd, std::span<std::uint8_t> into) {
  for (;;) {
    ssize_t got = ::read(fd, into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(platform::last_error());
  }
}

// The watched run of one started curl.
class Watched {
 public:
  Watched(std::string_view config, Channel input, Channel error, std::span<const CappedFile> files,
          CurlOutput* output)
      : unsent_(config),
        input_(std::move(input.ours)),
        error_(std::move(error.ours)),
        files_(files),
        output_(output) {}

  std::expected<CurlRun, std::error_code> until_done(process::Child& child,
                                                     Clock::time_point deadline) {
    CurlRun run;
    std::optional<process::ExitStatus> ended;
    auto next_look = Clock::now();
    for (;;) {
      feed();
      drain(run.said);
      const bool flowed = take_output(run.too_long);
      // While the body flows curl is busy writing it: whether it ended and
      // how large its files are waits for the next look.
      auto now = Clock::now();
      if (!run.too_long && (!flowed || now >= next_look)) {
        ended = TARNEL_TRY(process::wait_until(child, now));
        // Also once curl has ended: it may have written much since the last look.
        run.too_long = file_past_its_cap();
        next_look = now + kLookEvery;
      }
      if (ended || run.too_long) break;
      if (now >= deadline) {
        run.timed_out = true;
        break;
      }
      wait_a_little(child, deadline);
    }
    if (!ended) ended = TARNEL_TRY(process::stop(child));
    drain(run.said);
    run.exit_code = ended->code();
    // Whatever curl wrote before it ended is still in the pipe.
    if (!run.too_long) take_output(run.too_long);
    return run;
  }

 private:
  // Sends what curl has room for; the rest waits for the next turn. Closing
  // our end once all is sent is what ends curl's config.
  void feed() {
    while (input_.valid() && !unsent_.empty()) {
      ssize_t sent =
          ::send(input_.get(), unsent_.data(), unsent_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (sent < 0) break;  // curl is gone; its status tells the rest
      unsent_.remove_prefix(static_cast<std::size_t>(sent));
    }
    input_.reset();
  }

  void drain(std::string& said) {
    char piece[4096];
    while (error_.valid()) {
      ssize_t got = ::read(error_.get(), piece, sizeof piece);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got <= 0) {
        error_.reset();
        return;
      }
      std::size_t room = kMostSaid - std::min(kMostSaid, said.size());
      said.append(piece, std::min(room, static_cast<std::size_t>(got)));
    }
  }

  // Takes all that waits in the output pipe, and tells whether anything
  // came. Sets `too_long` to the phrase of the refusal once the body passes
  // its cap: one byte past the cap is all that is read.
  bool take_output(std::optional<std::string_view>& too_long) {
    if (!output_ || output_done_) return false;
    platform::Bytes& body = *output_->body;
    bool added = false;
    while (body.size() <= output_->cap) {
      const std::size_t most = output_->cap + 1 - body.size();
      auto read = [fd = output_->fd](std::span<std::uint8_t> room) { return read_pipe(fd, room); };
      auto got =
          body.size() < body.capacity() ? read_onto(body, most, read) : take_some(body, most);
      if (!got) {
        // Nothing there now; any other failure ends the watch of it.
        if (got.error() != std::errc::resource_unavailable_try_again) output_done_ = true;
        break;
      }
      if (*got == 0) {
        // No writer: curl has not opened the pipe yet, or has closed it for good.
        if (output_hung_up_) output_done_ = true;
        break;
      }
      added = true;
    }
    if (added && output_->on_more) output_->on_more();
    if (body.size() > output_->cap) too_long = output_->too_long;
    return added;
  }

  // A body with no room left grows only for bytes that are there: one that
  // came whole into the room made for it is not doubled to learn that
  // nothing follows. The first bytes are where the caller may make room.
  std::expected<std::size_t, std::error_code> take_some(platform::Bytes& body, std::size_t most) {
    std::array<std::uint8_t, 16384> piece;
    auto got = read_pipe(output_->fd, std::span(piece).first(std::min(most, piece.size())));
    if (!got || *got == 0) return got;
    if (!output_started_ && output_->on_first) output_->on_first();
    output_started_ = true;
    body.insert(body.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
    return got;
  }

  std::optional<std::string_view> file_past_its_cap() const {
    for (const CappedFile& file : files_) {
      auto status = platform::status_no_follow(file.path);
      if (status && status->size > file.cap) return file.too_long;
    }
    return std::nullopt;
  }

  // Until curl says something, writes output, takes more input, or it is
  // time to look again. Once curl has closed all of them it is ending:
  // waiting for that is quicker than sleeping a whole look.
  void wait_a_little(process::Child& child, Clock::time_point deadline) {
    pollfd waiting[3];
    nfds_t count = 0;
    if (error_.valid()) waiting[count++] = {error_.get(), POLLIN, 0};
    if (input_.valid()) waiting[count++] = {input_.get(), POLLOUT, 0};
    const bool watch_output = output_ && !output_done_;
    if (watch_output) waiting[count++] = {output_->fd, POLLIN, 0};
    if (count == 0) {
      (void)process::wait_until(child, std::min(deadline, Clock::now() + kLookEvery));
      return;
    }
    (void)::poll(waiting, count, static_cast<int>(kLookEvery.count()));
    // A pipe tells of a hang-up only after a writer came and went.
    if (watch_output && (waiting[count - 1].revents & POLLHUP)) output_hung_up_ = true;
  }

  std::string_view unsent_;
  platform::UniqueFd input_;
  platform::UniqueFd error_;
  std::span<const CappedFile> files_;
  CurlOutput* output_;
  bool output_hung_up_ = false;
  bool output_done_ = false;
  bool output_started_ = false;
};

}  // namespace

std::expected<CurlRun, std::error_code> run_curl(const process::Command& command,
                                                 std::string_view config,
                                                 std::span<const CappedFile> files,
                                                 CurlOutput* output, process::Duration limit) {
  auto input = TARNEL_TRY(input_channel());
  auto error = TARNEL_TRY(error_channel());
  platform::UniqueFd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!nowhere.valid()) return std::unexpected(platform::last_error());
  auto deadline = Clock::now() + limit;
  auto child =
      process::Child::start(command, input.theirs.get(), nowhere.get(), error.theirs.get());
  // Our copies of curl's ends must go, or its input and error never end.
  input.theirs.reset();
  error.theirs.reset();
  if (!child) return std::unexpected(child.error());
  return Watched(config, std::move(input), std::move(error), files, output)
      .until_done(*child, deadline);
}

}  // namespace tarnel::tolva_client
