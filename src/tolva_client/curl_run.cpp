#include "tolva_client/curl_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_status.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"

namespace tarnel::tolva_client {
namespace {

using namespace std::chrono_literals;
using process::Clock;

// How often the files' sizes are looked at: what curl writes past a cap is
// what it can write in this time.
constexpr auto kLookEvery = 10ms;
constexpr auto kTickEvery = 100ms;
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

// The watched run of one started curl.
class Watched {
 public:
  Watched(std::string_view config, Channel input, Channel error, std::span<const CappedFile> files)
      : unsent_(config),
        input_(std::move(input.ours)),
        error_(std::move(error.ours)),
        files_(files) {}

  std::expected<CurlRun, std::error_code> until_done(process::Child& child,
                                                     Clock::time_point deadline,
                                                     const std::function<void()>& on_tick) {
    CurlRun run;
    auto next_tick = Clock::now() + kTickEvery;
    std::optional<process::ExitStatus> ended;
    for (;;) {
      feed();
      drain(run.said);
      ended = TARNEL_TRY(process::wait_until(child, Clock::now()));
      // Also once curl has ended: it may have written much since the last look.
      run.too_long = file_past_its_cap();
      if (ended || run.too_long) break;
      auto now = Clock::now();
      if (now >= deadline) {
        run.timed_out = true;
        break;
      }
      if (on_tick && now >= next_tick) {
        on_tick();
        next_tick = now + kTickEvery;
      }
      wait_a_little();
    }
    if (!ended) ended = TARNEL_TRY(process::stop(child));
    drain(run.said);
    run.exit_code = ended->code();
    // curl writes its output through a buffer that it empties as it ends:
    // the last of a body shows only now.
    if (on_tick && !run.too_long) on_tick();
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

  std::optional<std::string_view> file_past_its_cap() const {
    for (const CappedFile& file : files_) {
      auto status = platform::status_no_follow(file.path);
      if (status && status->size > file.cap) return file.too_long;
    }
    return std::nullopt;
  }

  // Until curl says something, takes more input, or it is time to look again.
  void wait_a_little() {
    pollfd waiting[2];
    nfds_t count = 0;
    if (error_.valid()) waiting[count++] = {error_.get(), POLLIN, 0};
    if (input_.valid()) waiting[count++] = {input_.get(), POLLOUT, 0};
    (void)::poll(waiting, count, static_cast<int>(kLookEvery.count()));
  }

  std::string_view unsent_;
  platform::UniqueFd input_;
  platform::UniqueFd error_;
  std::span<const CappedFile> files_;
};

}  // namespace

std::expected<CurlRun, std::error_code> run_curl(const process::Command& command,
                                                 std::string_view config,
                                                 std::span<const CappedFile> files,
                                                 process::Duration limit,
                                                 const std::function<void()>& on_tick) {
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
  return Watched(config, std::move(input), std::move(error), files)
      .until_done(*child, deadline, on_tick);
}

}  // namespace tarnel::tolva_client
