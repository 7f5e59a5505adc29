#include "tolva_client/curl_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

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

// The watched run of one started curl, through each of its transfers.
class Watched {
 public:
  Watched(std::string_view config, Channel input, Channel error, std::span<const CappedFile> files,
          std::span<CurlOutput> outputs, std::span<CurlBody> bodies, const TransferEnded& ended)
      : unsent_(config),
        input_(std::move(input.ours)),
        error_(std::move(error.ours)),
        files_(files),
        outputs_(outputs),
        bodies_(bodies),
        ended_(ended) {}

  std::expected<CurlRun, std::error_code> until_done(process::Child& child,
                                                     process::Duration limit) {
    CurlRun run;
    std::optional<process::ExitStatus> exited;
    auto deadline = Clock::now() + limit;
    auto next_look = Clock::now();
    for (;;) {
      feed();
      feed_body();
      drain(run.said);
      const bool flowed = take_output(run.too_long);
      if (!run.too_long && ends_.size() > 0 && output_done()) {
        if (!hand_over_ended()) break;
        deadline = Clock::now() + limit;
        continue;
      }
      // While the body flows curl is busy writing it: whether it ended and
      // how large its files are waits for the next look.
      auto now = Clock::now();
      if (!run.too_long && (!flowed || now >= next_look)) {
        exited = TARNEL_TRY(process::wait_until(child, now));
        // Also once curl has ended: it may have written much since the last look.
        run.too_long = file_past_its_cap();
        next_look = now + kLookEvery;
      }
      if (exited || run.too_long) break;
      if (now >= deadline) {
        run.timed_out = true;
        break;
      }
      wait_a_little(child, deadline);
    }
    if (!exited) exited = TARNEL_TRY(process::stop(child));
    drain(run.said);
    run.exit_code = exited->code();
    // Whatever curl wrote before it ended is still in the pipe; but once
    // the caller wants no more, the transfer under way is one it stopped
    // before, and none of its body may reach the caller.
    if (wanted_more_ && !run.too_long) take_output(run.too_long);
    // Transfers that ended whole before curl did are told of still; the
    // one under way when it ended is the run's own outcome.
    while (wanted_more_ && !run.too_long && ends_.size() > 0 && output_done()) {
      if (!hand_over_ended()) break;
      take_output(run.too_long);
    }
    run.index = current_;
    return run;
  }

 private:
  struct Ending {
    std::int32_t exit_code;
    std::string said;
  };

  CurlOutput* current_output() const {
    return current_ < outputs_.size() ? &outputs_[current_] : nullptr;
  }

  bool output_done() const { return !current_output() || output_done_; }

  // The body of the transfer under way while some of it waits to be written.
  CurlBody* body_to_feed() const {
    if (current_ >= bodies_.size() || !bodies_[current_].fd.valid()) return nullptr;
    return &bodies_[current_];
  }

  // Tells of the transfer whose end line came and whose output is drained,
  // and moves on to the next; false when the caller wants no more.
  bool hand_over_ended() {
    Ending ending = std::move(ends_.front());
    ends_.erase(ends_.begin());
    CurlRun ended;
    ended.exit_code = ending.exit_code;
    ended.said = std::move(ending.said);
    ended.index = current_;
    // A body the transfer left unread is curl's no more.
    if (CurlBody* body = body_to_feed()) body->fd.reset();
    ++current_;
    output_hung_up_ = false;
    output_done_ = false;
    output_started_ = false;
    wanted_more_ = ended_(std::move(ended));
    return wanted_more_;
  }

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

  // Writes what the pipe of the transfer under way has room for, and closes
  // it once all is written. Only the transfer under way is fed: curl opens
  // a transfer's pipe as it begins it. A pipe that fails is given up on;
  // the transfer's outcome tells the rest.
  void feed_body() {
    CurlBody* body = body_to_feed();
    while (body && !body->unsent.empty()) {
      ssize_t wrote = ::write(body->fd.get(), body->unsent.data(), body->unsent.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0 && errno == EAGAIN) return;
      if (wrote < 0) break;
      body->unsent = body->unsent.subspan(static_cast<std::size_t>(wrote));
    }
    if (body) body->fd.reset();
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
      said.append(piece, static_cast<std::size_t>(got));
      take_end_lines(said);
      keep_within_limit(said);
    }
  }

  // Moves each whole end line, with what curl said before it, out of `said`.
  void take_end_lines(std::string& said) {
    if (outputs_.size() < 2) return;
    for (;;) {
      const std::size_t at = said.find(kTransferEnded);
      if (at == std::string::npos) return;
      const std::size_t code_at = at + kTransferEnded.size();
      const std::size_t line_end = said.find('\n', code_at);
      if (line_end == std::string::npos) return;
      std::int32_t code = -1;
      const auto digits = std::string_view(said).substr(code_at, line_end - code_at);
      auto [stop, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
      if (failed != std::errc() || stop != digits.data() + digits.size()) code = -1;
      ends_.push_back({code, said.substr(0, at)});
      said.erase(0, line_end + 1);
    }
  }

  // Keeps the first kMostSaid bytes of what curl says, and the tail in
  // which an end line may be forming.
  void keep_within_limit(std::string& said) const {
    const std::size_t tail = outputs_.size() < 2 ? 0 : kTransferEnded.size() + 16;
    if (said.size() > kMostSaid + tail) said.erase(kMostSaid, said.size() - kMostSaid - tail);
  }

  // Takes all that waits in the output pipe of the transfer under way, and
  // tells whether anything came. Sets `too_long` to the phrase of the
  // refusal once the body passes its cap: one byte past the cap is all
  // that is read.
  bool take_output(std::optional<std::string_view>& too_long) {
    CurlOutput* output = current_output();
    if (!output || output_done_) return false;
    platform::Bytes& body = *output->body;
    bool added = false;
    while (body.size() <= output->cap) {
      const std::size_t most = output->cap + 1 - body.size();
      auto read = [fd = output->fd](std::span<std::uint8_t> room) { return read_pipe(fd, room); };
      auto got =
          body.size() < body.capacity() ? read_onto(body, most, read) : take_some(*output, most);
      if (!got) {
        // Nothing there now; any other failure ends the watch of it.
        if (got.error() != std::errc::resource_unavailable_try_again) output_done_ = true;
        break;
      }
      if (*got == 0) {
        // No writer: curl has not opened the pipe yet, or has closed it for
        // good, which it has once it said the transfer ended.
        if (output_hung_up_ || !ends_.empty()) output_done_ = true;
        break;
      }
      added = true;
    }
    if (added && output->on_more) output->on_more();
    if (body.size() > output->cap) too_long = output->too_long;
    return added;
  }

  // A body with no room left grows only for bytes that are there: one that
  // came whole into the room made for it is not doubled to learn that
  // nothing follows. The first bytes are where the caller may make room.
  std::expected<std::size_t, std::error_code> take_some(CurlOutput& output, std::size_t most) {
    std::array<std::uint8_t, 16384> piece;
    auto got = read_pipe(output.fd, std::span(piece).first(std::min(most, piece.size())));
    if (!got || *got == 0) return got;
    if (!output_started_ && output.on_first) output.on_first();
    output_started_ = true;
    output.body->insert(output.body->end(), piece.begin(),
                        piece.begin() + static_cast<std::ptrdiff_t>(*got));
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
    pollfd waiting[4];
    nfds_t count = 0;
    if (error_.valid()) waiting[count++] = {error_.get(), POLLIN, 0};
    if (input_.valid()) waiting[count++] = {input_.get(), POLLOUT, 0};
    if (const CurlBody* body = body_to_feed()) waiting[count++] = {body->fd.get(), POLLOUT, 0};
    const bool watch_output = !output_done();
    if (watch_output) waiting[count++] = {current_output()->fd, POLLIN, 0};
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
  std::span<CurlOutput> outputs_;
  std::span<CurlBody> bodies_;
  const TransferEnded& ended_;
  std::vector<Ending> ends_;  // end lines read whose transfers are not told of yet
  std::size_t current_ = 0;   // the transfer under way
  bool output_hung_up_ = false;
  bool output_done_ = false;
  bool output_started_ = false;
  bool wanted_more_ = true;
};

}  // namespace

std::expected<CurlRun, std::error_code> run_curl(const process::Command& command,
                                                 std::string_view config,
                                                 std::span<const CappedFile> files,
                                                 std::span<CurlOutput> outputs,
                                                 std::span<CurlBody> bodies,
                                                 const TransferEnded& ended,
                                                 process::Duration limit) {
  auto input = TARNEL_TRY(input_channel());
  auto error = TARNEL_TRY(error_channel());
  platform::UniqueFd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!nowhere.valid()) return std::unexpected(platform::last_error());
  auto child =
      process::Child::start(command, input.theirs.get(), nowhere.get(), error.theirs.get());
  // Our copies of curl's ends must go, or its input and error never end.
  input.theirs.reset();
  error.theirs.reset();
  if (!child) return std::unexpected(child.error());
  return Watched(config, std::move(input), std::move(error), files, outputs, bodies, ended)
      .until_done(*child, limit);
}

}  // namespace tarnel::tolva_client
