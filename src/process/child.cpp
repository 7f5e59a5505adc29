// Starting, waiting for and stopping one child process.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/try.h"
#include "process/group.h"
#include "process/live_groups.h"
#include "process/process.h"

extern char** environ;

namespace tarnel::process {
namespace {

using namespace std::chrono_literals;

constexpr Duration kFirstPause = 200us;
constexpr Duration kLongestPause = 20ms;

// The child's environment: ours with the command's changes, in order.
std::vector<std::string> child_environment(const Command& command) {
  std::map<std::string, std::string> variables;
  std::vector<std::string> order;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name(text.substr(0, equals));
    if (variables.emplace(name, text.substr(equals + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : command.env) {
    if (value) {
      if (variables.insert_or_assign(name, *value).second) order.push_back(name);
    } else {
      variables.erase(name);
    }
  }
  // A name removed and set again is listed twice in `order`; it is written
  // once, and the map then forgets it.
  std::vector<std::string> entries;
  for (const std::string& name : order) {
    auto found = variables.find(name);
    if (found == variables.end()) continue;
    entries.push_back(name + "=" + found->second);
    variables.erase(found);
  }
  return entries;
}

std::optional<std::string> child_search_path(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A bare name is looked for in the child's own "PATH", as a shell would.
std::expected<std::string, std::error_code> program_path(
    const Command& command, const std::vector<std::string>& environment) {
  std::string program = command.program.native();
  if (program.empty())
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (program.find('/') != std::string::npos) return program;
  std::string search = child_search_path(environment).value_or("/usr/bin:/bin");
  std::string_view rest = search;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    if (ok_ && ::posix_spawn_file_actions_init(&actions_) != 0) {
      ::posix_spawnattr_destroy(&attributes_);
      ok_ = false;
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (!ok_) return;
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }

  // A group of its own so that a stop reaches everything the child starts;
  // no blocked or ignored signals inherited from whichever thread starts it
  // (the input writer blocks SIGPIPE, for one).
  int prepare(int stdin_fd, int stdout_fd, int stderr_fd,
              const std::optional<std::filesystem::path>& folder) {
    if (!ok_) return ENOMEM;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int failed = ::posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!failed) failed = ::posix_spawnattr_setpgroup(&attributes_, 0);
    if (!failed) failed = ::posix_spawnattr_setsigmask(&attributes_, &none);
    if (!failed) failed = ::posix_spawnattr_setsigdefault(&attributes_, &all);
    if (!failed) failed = ::posix_spawn_file_actions_adddup2(&actions_, stdin_fd, 0);
    if (!failed) failed = ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1);
    if (!failed) failed = ::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2);
    if (!failed && folder) {
      failed = ::posix_spawn_file_actions_addchdir_np(&actions_, folder->c_str());
    }
    return failed;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  bool ok_ = false;
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// Blocks until the child has ended, without reaping it.
std::error_code wait_for_end(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return {};
    if (errno != EINTR) return platform::last_error();
  }
}

// Takes the ended child off the list of live groups and then reaps it, in
// that order: a sweep at the program's end must never signal a group id
// that reaping has set free for someone else.
std::expected<ExitStatus, std::error_code> reap(pid_t pid) {
  if (std::error_code failed = wait_for_end(pid)) return std::unexpected(failed);
  {
    GroupSet::Change change(live_groups());
    if (!change.open()) wait_for_program_end();
    live_groups().remove(pid);
  }
  for (;;) {
    int raw = 0;
    if (::waitpid(pid, &raw, 0) == pid) return ExitStatus{raw};
    if (errno != EINTR) return std::unexpected(platform::last_error());
  }
}

// A child that cannot be listed must not run unseen by the sweep.
void kill_unlisted(pid_t pid) {
  signal_group(pid, SIGKILL);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) != pid && errno == EINTR) {
  }
}

// Polls until the child ends (true) or the deadline passes (false).
std::expected<bool, std::error_code> ended_by(pid_t pid, Clock::time_point deadline) {
  Duration pause = kFirstPause;
  for (;;) {
    auto ended = has_ended(pid);
    if (!ended || *ended) return ended;
    auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Duration>(deadline - now, pause));
    pause = std::min<Duration>(pause * 2, kLongestPause);
  }
}

}  // namespace

Command& Command::arg(std::string value) {
  args.push_back(std::move(value));
  return *this;
}

Command& Command::in_folder(std::filesystem::path where) {
  folder = std::move(where);
  return *this;
}

Command& Command::set_env(std::string name, std::string value) {
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::remove_env(std::string name) {
  env.emplace_back(std::move(name), std::nullopt);
  return *this;
}

Command shell(std::string_view command_line) {
  Command command;
  command.program = "/bin/sh";
  command.args = {"-c", std::string(command_line)};
  return command;
}

std::optional<std::int32_t> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::expected<Child, std::error_code> Child::start(const Command& command, int stdin_fd,
                                                   int stdout_fd, int stderr_fd) {
  std::vector<std::string> environment = child_environment(command);
  auto program = TARNEL_TRY(program_path(command, environment));

  std::vector<std::string> argv_texts;
  argv_texts.push_back(command.program.native());
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(environment);

  SpawnSetup setup;
  if (int failed = setup.prepare(stdin_fd, stdout_fd, stderr_fd, command.folder)) {
    return std::unexpected(std::error_code(failed, std::system_category()));
  }
  // The change spans the start and the listing, so that a sweep cannot
  // come between the two and miss this child.
  GroupSet::Change change(live_groups());
  if (!change.open()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  pid_t pid = -1;
  int failed = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                             argv.data(), envp.data());
  if (failed) return std::unexpected(std::error_code(failed, std::system_category()));
  if (!live_groups().add(pid)) {
    kill_unlisted(pid);
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  return Child(pid);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_group_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  kill_group_and_reap();
}

void Child::kill_group_and_reap() {
  if (!running()) return;
  signal_group(pid_, SIGKILL);
  if (auto status = reap(pid_)) status_ = *status;
}

std::expected<std::optional<ExitStatus>, std::error_code> wait_until(Child& child,
                                                                     Clock::time_point deadline) {
  if (child.status_) return child.status_;
  auto ended = TARNEL_TRY(ended_by(child.pid_, deadline));
  if (!ended) return std::optional<ExitStatus>();
  auto status = TARNEL_TRY(reap(child.pid_));
  child.status_ = status;
  return child.status_;
}

std::expected<ExitStatus, std::error_code> wait(Child& child) {
  if (child.status_) return *child.status_;
  auto status = TARNEL_TRY(reap(child.pid_));
  child.status_ = status;
  return status;
}

std::expected<ExitStatus, std::error_code> stop(Child& child) {
  if (child.status_) return *child.status_;
  signal_group(child.pid_, SIGTERM);
  TARNEL_TRY(ended_by(child.pid_, Clock::now() + kStopGrace));
  // Also when the leader obeyed: members of its group that ignore SIGTERM
  // must not outlive it. The unreaped leader still holds the group's id.
  signal_group(child.pid_, SIGKILL);
  return wait(child);
}

}  // namespace tarnel::process
