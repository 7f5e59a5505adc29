// Capturing a child's output through pipes or through files.

#include <cerrno>
#include <climits>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "process/begun.h"
#include "process/process.h"
#include "process/stream_reader.h"
#include "process/worker_pool.h"
#include "temp/temp.h"

namespace tarnel::process {
namespace {

// Of a tool's output kept in files, the end is what explains a failure.
constexpr std::size_t kApartTail = 4 * 1024 * 1024;
constexpr std::string_view kApartPrefix = "tarnel-said-";

std::expected<platform::UniqueFd, std::error_code> open_fd(const char* path, int flags) {
  platform::UniqueFd fd(platform::open_retrying(path, flags, 0666));
  if (!fd.valid()) return std::unexpected(platform::last_error());
  return fd;
}

struct Pipe {
  platform::UniqueFd read_end;
  platform::UniqueFd write_end;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(platform::last_error());
  return Pipe{platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

// The input writer's thread is never joined: it ends when its pipe is
// written or fails, at the latest when the child and its group are gone.
// The readers are the workers' (worker_pool.h) likewise.
template <typename Body>
std::error_code start_detached(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
    return {};
  } catch (const std::system_error& failure) {
    return failure.code();
  }
}

// The input writer. A child may exit without reading; the write then fails
// with EPIPE, and the SIGPIPE it raises is blocked on this thread alone and
// dies with it, so the caller's process is never ended by it.
void write_input(platform::UniqueFd fd, std::string input) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::string_view rest = input;
  while (!rest.empty()) {
    ssize_t wrote = ::write(fd.get(), rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) break;
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

std::size_t total_length(SharedBuffer& out, SharedBuffer& err) {
  std::scoped_lock lock(out.lock);
  std::scoped_lock lock_err(err.lock);
  return out.bytes.size() + err.bytes.size();
}

void call_watcher(const Watch& watch, SharedBuffer& out, SharedBuffer& err) {
  if (!watch.every || !watch.callback) return;
  std::scoped_lock lock(out.lock);
  std::scoped_lock lock_err(err.lock);
  watch.callback(out.bytes, err.bytes);
}

std::pair<std::string, std::string> take_contents(SharedBuffer& out, SharedBuffer& err) {
  std::scoped_lock lock(out.lock);
  std::scoped_lock lock_err(err.lock);
  return {std::move(out.bytes), std::move(err.bytes)};
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// poll's wait until `wake`, rounded up so that it never wakes just before.
int poll_timeout(std::optional<Clock::time_point> wake) {
  if (!wake) return -1;
  const auto left = *wake - Clock::now();
  if (left <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// One watched run from its start to the child's status. A run finished at
// once is read `in_place`, on the thread that waits for it; one begun for
// later has a reader per stream, so that the child never waits on a full
// pipe while its caller does something else.
class WatchedRun {
 public:
  WatchedRun(const Limits& limits, const Watch& watch, bool in_place)
      : limits_(limits), watch_(watch), in_place_(in_place) {}

  std::error_code start(const Command& command, std::optional<std::string_view> input) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return out_pipe.error();
    auto err_pipe = make_pipe();
    if (!err_pipe) return err_pipe.error();
    std::optional<Pipe> in_pipe;
    platform::UniqueFd null_input;
    if (input) {
      auto made = make_pipe();
      if (!made) return made.error();
      in_pipe = std::move(*made);
    } else {
      auto opened = open_fd("/dev/null", O_RDONLY);
      if (!opened) return opened.error();
      null_input = std::move(*opened);
    }

    start_ = Clock::now();
    if (limits_.total) deadline_ = start_ + *limits_.total;
    int child_input = in_pipe ? in_pipe->read_end.get() : null_input.get();
    auto child = Child::start(command, child_input, out_pipe->write_end.get(), err_pipe->write_end.get());
    // Our copies of the child's ends must go, or the readers never see an end.
    out_pipe->write_end.reset();
    err_pipe->write_end.reset();
    if (in_pipe) in_pipe->read_end.reset();
    null_input.reset();
    if (!child) return child.error();
    child_.emplace(std::move(*child));

    if (input) {
      if (std::error_code failed = write_in_background(std::move(in_pipe->write_end), std::string(*input))) {
        return failed;
      }
    }
    if (in_place_) {
      if (!set_non_blocking(out_pipe->read_end.get()) || !set_non_blocking(err_pipe->read_end.get())) {
        return platform::last_error();
      }
      out_fd_ = std::move(out_pipe->read_end);
      err_fd_ = std::move(err_pipe->read_end);
      return {};
    }
    for (Pipe* pipe : {&*out_pipe, &*err_pipe}) {
      auto buffer = pipe == &*out_pipe ? out_ : err_;
      int fd = pipe->read_end.release();
      if (!run_on_worker([fd, buffer, done = done_] { read_in_background(fd, buffer, done); })) {
        ::close(fd);
        return std::make_error_code(std::errc::resource_unavailable_try_again);
      }
    }
    return {};
  }

  std::expected<Captured, std::error_code> finish() {
    Child& child = *child_;
    Captured captured;
    std::optional<ExitStatus> status;
    if (auto stopped = in_place_ ? read_in_place(child, captured) : wait_for_readers(child, captured)) {
      if (!*stopped) return std::unexpected(stopped->error());
      status = **stopped;
    } else if (!deadline_) {
      status = TARNEL_TRY(wait(child));
    } else {
      auto waited = TARNEL_TRY(wait_until(child, *deadline_));
      status = waited;
      if (!status) {
        auto stopped = TARNEL_TRY(stop(child));
        status = stopped;
        captured.timed_out = true;
      }
    }
    call_watcher(watch_, *out_, *err_);
    std::tie(captured.stdout_bytes, captured.stderr_bytes) = take_contents(*out_, *err_);
    captured.exit_code = status->code();
    return captured;
  }

 private:
  static std::error_code write_in_background(platform::UniqueFd fd, std::string bytes) {
    return start_detached([fd = std::make_shared<platform::UniqueFd>(std::move(fd)), bytes = std::move(bytes)]() mutable {
      write_input(std::move(*fd), std::move(bytes));
    });
  }

  // Waits until both readers are done, or stops the child when a limit runs
  // out; gives the stop's result in that case, nothing otherwise.
  std::optional<std::expected<ExitStatus, std::error_code>> wait_for_readers(Child& child,
                                                                             Captured& captured) {
    std::size_t last_total = 0;
    Clock::time_point last_change = start_;
    int finished = 0;
    while (finished < 2) {
      if (limits_.quiet) {
        std::size_t total = total_length(*out_, *err_);
        if (total != last_total) {
          last_total = total;
          last_change = Clock::now();
        }
      }
      std::optional<Clock::time_point> wake = deadline_;
      if (limits_.quiet) wake = earliest(wake, last_change + *limits_.quiet);
      if (watch_.every) wake = earliest(wake, Clock::now() + *watch_.every);

      if (done_->receive(wake)) {
        ++finished;
        continue;
      }
      auto now = Clock::now();
      bool past_deadline = deadline_ && now >= *deadline_;
      bool silent_too_long = limits_.quiet && now >= last_change + *limits_.quiet &&
                             total_length(*out_, *err_) == last_total;
      if (past_deadline || silent_too_long) {
        captured.timed_out = true;
        return stop(child);
      }
      call_watcher(watch_, *out_, *err_);
    }
    return std::nullopt;
  }

  // Reads both streams as they become readable until both have ended, or
  // stops the child when a limit runs out, as wait_for_readers does.
  std::optional<std::expected<ExitStatus, std::error_code>> read_in_place(Child& child, Captured& captured) {
    platform::UniqueFd* fds[2] = {&out_fd_, &err_fd_};
    std::string* into[2] = {&out_->bytes, &err_->bytes};
    Clock::time_point last_change = start_;
    std::optional<Clock::time_point> next_watch;
    if (watch_.every) next_watch = Clock::now() + *watch_.every;
    while (out_fd_.valid() || err_fd_.valid()) {
      std::optional<Clock::time_point> wake = earliest(deadline_, next_watch);
      if (limits_.quiet) wake = earliest(wake, last_change + *limits_.quiet);
      // A closed stream's entry is -1, which poll passes over.
      pollfd polled[2] = {{out_fd_.get(), POLLIN, 0}, {err_fd_.get(), POLLIN, 0}};
      if (::poll(polled, 2, poll_timeout(wake)) < 0 && errno != EINTR) {
        return std::expected<ExitStatus, std::error_code>(std::unexpected(platform::last_error()));
      }
      for (int i = 0; i < 2; ++i) {
        if (!fds[i]->valid() || polled[i].revents == 0) continue;
        const std::size_t before = into[i]->size();
        if (!read_available(fds[i]->get(), *into[i])) fds[i]->reset();
        if (into[i]->size() != before) last_change = Clock::now();
      }
      const auto now = Clock::now();
      const bool past_deadline = deadline_ && now >= *deadline_;
      const bool silent_too_long = limits_.quiet && now >= last_change + *limits_.quiet;
      if (past_deadline || silent_too_long) {
        captured.timed_out = true;
        auto stopped = stop(child);
        drain_in_place();
        return stopped;
      }
      if (next_watch && now >= *next_watch) {
        call_watcher(watch_, *out_, *err_);
        next_watch = now + *watch_.every;
      }
    }
    return std::nullopt;
  }

  // What the streams hold once the child is stopped; whatever of its group
  // still holds them open is not waited for.
  void drain_in_place() {
    for (auto [fd, into] : {std::pair{&out_fd_, &out_->bytes}, std::pair{&err_fd_, &err_->bytes}}) {
      while (fd->valid()) {
        const std::size_t before = into->size();
        if (!read_available(fd->get(), *into)) fd->reset();
        if (into->size() == before) break;
      }
      fd->reset();
    }
  }

  Limits limits_;
  Watch watch_;
  bool in_place_ = false;
  platform::UniqueFd out_fd_;  // in place: the streams' read ends until each ends
  platform::UniqueFd err_fd_;
  std::optional<Child> child_;
  Clock::time_point start_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<SharedBuffer> out_ = std::make_shared<SharedBuffer>();
  std::shared_ptr<SharedBuffer> err_ = std::make_shared<SharedBuffer>();
  std::shared_ptr<FinishChannel> done_ = std::make_shared<FinishChannel>();
};

std::expected<Captured, std::error_code> capture_watched(const Command& command,
                                                         std::optional<std::string_view> input,
                                                         const Limits& limits, const Watch& watch) {
  WatchedRun run(limits, watch, true);
  if (std::error_code failed = run.start(command, input)) return std::unexpected(failed);
  return run.finish();
}

Begun::Begun(std::unique_ptr<WatchedRun> run) : run_(std::move(run)) {}
Begun::Begun(Begun&&) noexcept = default;
Begun& Begun::operator=(Begun&&) noexcept = default;
Begun::~Begun() = default;

std::expected<Begun, std::error_code> Begun::begin(const Command& command, std::optional<std::string_view> input,
                                                   const Limits& limits, const Watch& watch) {
  auto run = std::make_unique<WatchedRun>(limits, watch, false);
  if (std::error_code failed = run->start(command, input)) return std::unexpected(failed);
  return Begun(std::move(run));
}

std::expected<Captured, std::error_code> Begun::finish() { return run_->finish(); }

std::expected<Captured, std::error_code> capture_apart(const Command& command, Duration limit) {
  auto folder = TARNEL_TRY(temp::TempDir::create(kApartPrefix));
  std::filesystem::path out_path = folder.path() / "stdout";
  std::filesystem::path err_path = folder.path() / "stderr";

  auto null_input = TARNEL_TRY(open_fd("/dev/null", O_RDONLY));
  auto out_file = TARNEL_TRY(open_fd(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC));
  auto err_file = TARNEL_TRY(open_fd(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC));

  auto child = TARNEL_TRY(Child::start(command, null_input.get(), out_file.get(), err_file.get()));
  auto deadline = Clock::now() + limit;
  out_file.reset();
  err_file.reset();

  Captured captured;
  auto status = TARNEL_TRY(wait_until(child, deadline));
  if (!status) {
    auto stopped = TARNEL_TRY(stop(child));
    status = stopped;
    captured.timed_out = true;
  }
  captured.exit_code = (status)->code();

  auto out = TARNEL_TRY(platform::read_file_tail(out_path, kApartTail));
  auto err = TARNEL_TRY(platform::read_file_tail(err_path, kApartTail));
  captured.stdout_bytes = std::move(out);
  captured.stderr_bytes = std::move(err);
  return captured;
}

}  // namespace tarnel::process
