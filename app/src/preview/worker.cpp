#include "app/preview/worker.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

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
  const auto spent = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1);
  limit.rlim_cur = spent + kWorkerSecondsPerPreview;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_CPU, &limit);
}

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
  auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
  return self.parent_path() / "tarnel-preview-worker";
}

Worker::~Worker() { stop(); }

bool Worker::start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], kWorkerFd);
  const std::string program = program_.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (failed != 0) {
    ::close(ends[0]);
    return false;
  }
  pid_ = pid;
  fd_ = ends[0];
  return true;
}

void Worker::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pid_ > 0) {
    // A worker that is still busy with a file is not waited for.
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

Look Worker::make(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels, const Fetch& fetch,
                  const marks::Marks* marks) {
  if (pid_ < 0 && !start()) return look::Failed{};
  std::string request;
  wire::put_u32(request, pixels);
  wire::put_text(request, path);
  wire::put_text(request, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  request += marks ? '\1' : '\0';
  if (marks) wire::put_marks(request, *marks);
  if (!wire::send(fd_, 'Q', request)) {
    stop();
    return look::Failed{};
  }
  for (;;) {
    auto frame = wire::receive(fd_);
    if (!frame) break;
    if (frame->type == 'F') {
      auto fetched = fetch ? fetch(frame->payload) : std::nullopt;
      std::string answer(1, fetched ? '\1' : '\0');
      if (fetched) answer += *fetched;
      if (!wire::send(fd_, 'B', answer)) break;
      continue;
    }
    if (frame->type != 'R') break;
    if (auto look = wire::decode(frame->payload)) return std::move(*look);
    break;
  }
  stop();
  return look::Failed{};
}

int serve(int fd, const Maker& make) {
  limit_address_space();
  for (;;) {
    auto frame = wire::receive(fd);
    if (!frame) return 0;
    if (frame->type != 'Q') return 1;
    wire::Reader reader(frame->payload);
    auto pixels = reader.u32();
    auto path = reader.text();
    auto bytes = reader.text();
    auto has_marks = reader.u8();
    if (!pixels || !path || !bytes || !has_marks || *has_marks > 1) return 1;
    std::optional<marks::Marks> marks;
    if (*has_marks) {
      marks = wire::read_marks(reader);
      if (!marks) return 1;
    }
    limit_cpu_for_one_preview();
    const Fetch fetch = [fd](std::string_view reference) { return fetch_through(fd, reference); };
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    const Look look = make(*path, data, *pixels, fetch, marks ? &*marks : nullptr);
    if (!wire::send(fd, 'R', wire::encode(look))) return 0;
  }
}

}  // namespace tarnel::app::preview
