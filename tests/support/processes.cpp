/*
 * Tells tests which processes run, in which group and under which parent, and runs a program in
 * the background. The queries rest on stat_of, which parses one process's line in /proc, and they
 * treat a zombie as ended. The two "still running" checks poll, giving a process time to die
 * before they answer yes. BackgroundProgram holds a child only if it started; without one, signal
 * does nothing and wait gives no status.
 */
#include "support/processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>

#include "platform/unique_fd.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProcessStat {
  char state = 0;
  int parent = 0;
  int group = 0;
};

// From /proc/<pid>/stat: the state and the group follow the command name,
// which is in parentheses and may hold anything.
std::optional<ProcessStat> stat_of(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The last parenthesis is the one that closes the name: in "42 (a) b) S 1 42" the first would
  // leave "b) S 1 42" to parse, the last leaves state S, parent 1 and group 42.
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStat seen;
  if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &seen.state, &seen.parent, &seen.group) !=
      3) {
    return std::nullopt;
  }
  return seen;
}

bool running_now(int pid) {
  // Signal 0 delivers nothing and only checks that the process can be signalled.
  if (::kill(pid, 0) != 0) return false;
  auto seen = stat_of(std::to_string(pid));
  // A zombie still answers the check above until its parent reaps it, hence the look at its state.
  // If the state cannot be read, the process counts as running.
  return !seen || seen->state != 'Z';
}

// Every process of the system, as /proc lists them.
template <typename Visit>
void for_each_process(Visit visit) {
  std::error_code failed;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", failed)) {
    const std::string name = entry.path().filename().string();
    // Only names made of digits are processes; this also keeps std::stoi below from throwing on
    // names such as "meminfo".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto seen = stat_of(name)) visit(std::stoi(name), *seen);
  }
}

bool group_running_now(int pgid) {
  bool running = false;
  for_each_process([&](int, const ProcessStat& seen) {
    // One live member is enough, even when the group's leader has ended.
    if (seen.group == pgid && seen.state != 'Z') running = true;
  });
  return running;
}

// Gives false as soon as `test` fails, so the full wait is spent only on something that stays
// true.
template <typename Test>
bool still_true_after_two_seconds(Test test) {
  auto until = std::chrono::steady_clock::now() + 2s;
  while (test()) {
    if (std::chrono::steady_clock::now() > until) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

bool process_still_running(int pid) {
  return still_true_after_two_seconds([pid] { return running_now(pid); });
}

bool group_still_running(int pgid) {
  return still_true_after_two_seconds([pgid] { return group_running_now(pgid); });
}

std::optional<int> group_of(int pid) {
  auto seen = stat_of(std::to_string(pid));
  if (!seen || seen->state == 'Z') return std::nullopt;
  return seen->group;
}

std::vector<int> children_of(int pid) {
  std::vector<int> children;
  for_each_process([&](int child, const ProcessStat& seen) {
    if (seen.parent == pid && seen.state != 'Z') children.push_back(child);
  });
  return children;
}

bool wait_for_file(const fs::path& path) {
  // Waits for the file to exist, not for its content to be complete.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

BackgroundProgram::BackgroundProgram(const process::Command& command, const fs::path& said) {
  platform::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Output and errors share this descriptor, and appending keeps what the file held before.
  platform::UniqueFd output(::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  auto started = process::Child::start(command, input.get(), output.get(), output.get());
  EXPECT_TRUE(started.has_value())
      << command.program << ": " << (started ? "" : started.error().message());
  if (started) child_.emplace(std::move(*started));
}

void BackgroundProgram::signal(int signal) const {
  if (child_) ::kill(child_->pid(), signal);
}

std::optional<process::ExitStatus> BackgroundProgram::wait() {
  if (!child_) return std::nullopt;
  // When waiting fails or the time runs out, the child is stopped and no status is given.
  auto ended = process::wait_until(*child_, process::Clock::now() + 60s);
  if (ended && *ended) return **ended;
  process::stop(*child_);
  return std::nullopt;
}

}  // namespace tarnel::testing
