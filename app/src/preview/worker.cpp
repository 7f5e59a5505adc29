/*
 * Holds both ends of the preview process: Worker, which starts, asks and ends the child, and
 * serve, the loop the child runs. A call to make or compare builds a request, and ask sends it,
 * starting a process if there is none, then answers fetches until the result comes. The two sides
 * take strict turns on one socket, so a broken exchange cannot be picked up again. It ends in
 * stop, which sets the process id and the socket back to -1, and the next request starts a new
 * process.
 */
#include "app/preview/worker.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include "app/crash/crash.h"
#include "app/preview/scene_marks.h"
#include "app/preview/wire.h"

extern char** environ;

namespace tarnel::app::preview {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of shadow memory up front.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

void limit_address_space() {
  if (!kLimitAddressSpace) return;
  // The soft and the hard limit are the same, so an unprivileged process cannot raise it again
  // later. Going past it makes an allocation fail.
  rlimit limit{kWorkerAddressSpace, kWorkerAddressSpace};
  ::setrlimit(RLIMIT_AS, &limit);
}

// The CPU limit counts the process's whole life, so each request moves the
// soft limit on from what was used so far; going past it ends the worker.
void limit_cpu_for_one_preview() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  rlimit limit{};
  ::getrlimit(RLIMIT_CPU, &limit);
  // Whole seconds only, plus one for the fractions dropped. With 12.7 s of user and 3.6 s of
  // system time this is 12 + 3 + 1 = 16, and 60 more puts the limit at 76.
  const auto spent = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1);
  limit.rlim_cur = spent + kWorkerSecondsPerPreview;
  // A soft limit above the hard one would be refused by setrlimit, leaving the old soft limit in
  // force.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_CPU, &limit);
}

// Runs in the worker in the middle of a request, while the window sits in the loop of ask. An
// empty file that was found is a lone '\1' and gives an empty string; nothing means not found or a
// broken exchange.
std::optional<std::string> fetch_through(int fd, std::string_view reference) {
  if (!wire::send(fd, 'F', reference)) return std::nullopt;
  auto answer = wire::receive(fd);
  if (!answer || answer->type != 'B' || answer->payload.empty()) return std::nullopt;
  if (answer->payload[0] != '\1') return std::nullopt;
  return answer->payload.substr(1);
}

}  // namespace

std::filesystem::path worker_program() {
  std::error_code failed;
  // The link names the running program's file, so the result does not depend on the working
  // directory. If it cannot be read, only the bare program name is left.
  auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
  return self.parent_path() / "tarnel-preview-worker";
}

// Kills and reaps the child, so no process outlives its Worker.
Worker::~Worker() { stop(); }

// Must not be called while a process runs, as its id and socket would be overwritten; ask checks
// this first.
bool Worker::start() {
  int ends[2];
  // Both ends close on exec, so that other children started meanwhile do not inherit them. A stray
  // copy of the window's end would keep this worker from seeing the socket close.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output lead nowhere; standard error stays that of the window.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The copy made by dup2 does not close on exec, so this is the end the child keeps.
  posix_spawn_file_actions_adddup2(&actions, ends[1], kWorkerFd);
  const std::string program = program_.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  // The child's end is closed in this process next, whether or not the spawn worked. With that
  // copy open, the child's death would not show as the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (failed != 0) {
    ::close(ends[0]);
    return false;
  }
  // Set only once the process runs, so both members are either valid or -1.
  pid_ = pid;
  fd_ = ends[0];
  return true;
}

// Does nothing when no process runs, so error paths may call it more than once.
void Worker::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pid_ > 0) {
    // A worker that is still busy with a file is not waited for.
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaps the child, which would otherwise stay as a zombie. The wait is repeated when a signal
    // interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

// A closed socket also counts as ready, so a dead worker is noticed at once and receive then finds
// the end of the stream. False means the time ran out or poll failed.
bool Worker::says_something() const {
  pollfd waiting{fd_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&waiting, 1, static_cast<int>(wait_.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Returns the payload of an 'R' frame and leaves the process running. The other ways out of the
// loop lead to stop, since a late answer could otherwise be taken for that of the next request.
std::optional<std::string> Worker::ask(char type, const std::string& request, const Fetch& fetch) {
  if (pid_ < 0 && !start()) return std::nullopt;
  // This also fails when the worker died after the last request. The request is not sent again;
  // the next one gets a new process.
  if (!wire::send(fd_, type, request)) {
    stop();
    return std::nullopt;
  }
  for (;;) {
    // The limit holds for each frame, so a request with several fetches may take longer in all.
    if (!says_something()) break;
    auto frame = wire::receive(fd_);
    if (!frame) break;
    if (frame->type == 'F') {
      // Without a fetch function, as from compare, each reference is answered as not found, so the
      // worker still gets its reply and can go on.
      auto fetched = fetch ? fetch(frame->payload) : std::nullopt;
      std::string answer(1, fetched ? '\1' : '\0');
      if (fetched) answer += *fetched;
      if (!wire::send(fd_, 'B', answer)) break;
      continue;
    }
    if (frame->type != 'R') break;
    return std::move(frame->payload);
  }
  stop();
  return std::nullopt;
}

// The fields follow the order in which serve_make reads them. A Failed look that decodes properly
// leaves the worker running; only an unreadable one ends it.
Look Worker::make(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels, const Fetch& fetch,
                  const marks::Marks* marks) {
  std::string request;
  wire::put_u32(request, pixels);
  wire::put_text(request, path);
  wire::put_text(request, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  request += marks ? '\1' : '\0';
  if (marks) wire::put_marks(request, *marks);
  auto answer = ask('Q', request, fetch);
  if (!answer) return look::Failed{};
  if (auto look = wire::decode(*answer)) return std::move(*look);
  stop();
  return look::Failed{};
}

std::optional<std::pair<marks::Marks, marks::Marks>> Worker::compare(std::string_view path, const Sides& sides) {
  std::string request;
  wire::put_text(request, path);
  // The count is one byte, and serve_compare takes only 2 or 3; another count makes the worker
  // exit.
  request += static_cast<char>(sides.size());
  for (const auto& side : sides) {
    request += side ? '\1' : '\0';
    if (side) wire::put_text(request, std::string_view(reinterpret_cast<const char*>(side->data()), side->size()));
  }
  auto answer = ask('K', request, {});
  if (!answer) return std::nullopt;
  wire::Reader reader(*answer);
  auto found = reader.u8();
  // A lone zero is a complete answer, no marks, so the process is kept.
  if (found && *found == 0 && reader.done()) return std::nullopt;
  if (found && *found == 1) {
    auto first = wire::read_marks(reader);
    auto second = first ? wire::read_marks(reader) : std::nullopt;
    // Both sets must be read with nothing left over; otherwise control falls through to stop.
    if (second && reader.done()) return std::pair(std::move(*first), std::move(*second));
  }
  stop();
  return std::nullopt;
}

std::optional<std::pair<marks::Marks, marks::Marks>> compare_sides(std::string_view path, const Sides& sides) {
  // There are two layers of optional: the outer one is empty when the call was cut short, the
  // inner one when there are no marks. Both come out as nothing.
  auto made = crash::caught([&]() -> std::optional<std::pair<marks::Marks, marks::Marks>> {
    if (sides.size() == 3) return marks::clash(path, sides[0], sides[1], sides[2]);
    if (sides.size() == 2) return marks::between(path, sides[0], sides[1]);
    return std::nullopt;
  });
  return made ? std::move(*made) : std::nullopt;
}

namespace {

// 'Q': one look made.
bool serve_make(int fd, const wire::Frame& frame, const Maker& make) {
  // The path and bytes read below are views into the frame's payload, so the frame has to live
  // until make returns.
  wire::Reader reader(frame.payload);
  auto pixels = reader.u32();
  auto path = reader.text();
  auto bytes = reader.text();
  auto has_marks = reader.u8();
  if (!pixels || !path || !bytes || !has_marks || *has_marks > 1) return false;
  std::optional<marks::Marks> marks;
  if (*has_marks) {
    marks = wire::read_marks(reader);
    if (!marks) return false;
  }
  // Uses the socket the result goes to, so fetches must be over before make returns; one sent
  // after the 'R' frame would break the turns.
  const Fetch fetch = [fd](std::string_view reference) { return fetch_through(fd, reference); };
  const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  const Look look = make(*path, data, *pixels, fetch, marks ? &*marks : nullptr);
  return wire::send(fd, 'R', wire::encode(look));
}

// 'K': the marks of compared versions.
bool serve_compare(int fd, const wire::Frame& frame, const Comparer& compare) {
  wire::Reader reader(frame.payload);
  auto path = reader.text();
  auto count = reader.u8();
  if (!path || !count || (*count != 2 && *count != 3)) return false;
  Sides sides;
  for (std::uint8_t i = 0; i < *count; ++i) {
    auto present = reader.u8();
    if (!present || *present > 1) return false;
    if (*present == 0) {
      // An absent side keeps its place as an empty optional, which differs from a present file of
      // no bytes.
      sides.emplace_back();
      continue;
    }
    auto bytes = reader.text();
    if (!bytes) return false;
    sides.emplace_back(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  }
  const auto marks = compare(*path, sides);
  std::string answer(1, marks ? '\1' : '\0');
  if (marks) {
    wire::put_marks(answer, marks->first);
    wire::put_marks(answer, marks->second);
  }
  return wire::send(fd, 'R', answer);
}

}  // namespace

// Returns 0 when no further frame can be read, as after the window closes its end, and 1 for a
// request it cannot make sense of or an answer it cannot send.
int serve(int fd, const Maker& make, const Comparer& compare) {
  // Set once, as it holds for the whole process; the CPU limit has to be moved for each request.
  limit_address_space();
  for (;;) {
    auto frame = wire::receive(fd);
    if (!frame) return 0;
    limit_cpu_for_one_preview();
    if (frame->type == 'Q') {
      if (!serve_make(fd, *frame, make)) return 1;
    } else if (frame->type == 'K') {
      if (!serve_compare(fd, *frame, compare)) return 1;
    } else {
      return 1;
    }
  }
}

}  // namespace tarnel::app::preview
