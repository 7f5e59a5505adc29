#include "verbs/ossel/release/build.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "process/group.h"
#include "project/tools.h"
#include "temp/temp.h"
#include "text/text.h"
#include "verbs/ossel/release/refusal.h"

namespace tarnel::verbs::ossel::release {
namespace {

using namespace std::chrono_literals;

constexpr process::Duration kFirstPause = 1ms;
constexpr process::Duration kLongestPause = 50ms;

struct BuildRun {
  std::string said;
  bool passed = false;
};

TarnelResult<platform::UniqueFd> open_fd(const std::filesystem::path& path, int flags) {
  platform::UniqueFd fd(platform::open_retrying(path, flags, 0600));
  if (!fd.valid()) return std::unexpected(TarnelError::from(std::error_code(errno, std::system_category())));
  return fd;
}

enum class BuildEnd : std::uint8_t { Passed, Failed, TimedOut };

// Past its deadline the build's whole group is stopped. Whatever of its
// group outlived the shell is ended before the shell is reaped, while the
// group id is still the build's own.
TarnelResult<BuildEnd> wait_for_build(process::Child& child, process::Clock::time_point deadline) {
  process::Duration pause = kFirstPause;
  while (!TARNEL_TRY(process::has_ended(child.pid()))) {
    if (process::Clock::now() >= deadline) {
      TARNEL_TRY(process::stop(child));
      return BuildEnd::TimedOut;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
  process::signal_group(child.pid(), SIGKILL);
  const process::ExitStatus status = TARNEL_TRY(process::wait(child));
  return status.code() == 0 ? BuildEnd::Passed : BuildEnd::Failed;
}

TarnelResult<BuildRun> run_build(const context::Context& context, const std::string& line,
                                 process::Duration limit) {
  const auto deadline = process::Clock::now() + limit;
  const temp::TempDir folder = TARNEL_TRY(temp::TempDir::create("tarnel-build-"));
  const std::filesystem::path said_path = folder.path() / "said";
  BuildEnd end = BuildEnd::Failed;
  {
    const platform::UniqueFd said = TARNEL_TRY(open_fd(said_path, O_WRONLY | O_CREAT | O_TRUNC));
    const platform::UniqueFd nothing = TARNEL_TRY(open_fd("/dev/null", O_RDONLY));
    process::Command command = project::tool_command(line);
    command.in_folder(context.folder).remove_env("TARNEL_TOLVA_LINK");
    process::Child child = TARNEL_TRY(process::Child::start(command, nothing.get(), said.get(), said.get()));
    end = TARNEL_TRY(wait_for_build(child, deadline));
  }
  BuildRun run;
  run.said = text::utf8_lossy(TARNEL_TRY(platform::read_file_tail(said_path, kBuildSaidBytes)));
  if (end == BuildEnd::TimedOut) run.said += "\nTimed out.";
  run.passed = end == BuildEnd::Passed;
  return run;
}

// "12.96" seconds are told as "13.0", "12.94" as "12.9".
std::string seconds_and_tenths(process::Duration took) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(took + 50ms).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

TarnelResult<void> build_target(context::Context& context, const project::ReleaseSetting& setting,
                                process::Duration limit) {
  std::vector<std::string> ran;
  for (const project::ReleaseTarget& target : setting.targets) {
    if (!target.build || std::ranges::find(ran, *target.build) != ran.end()) continue;
    ran.push_back(*target.build);
    const auto start = process::Clock::now();
    const BuildRun run = TARNEL_TRY(run_build(context, *target.build, limit));
    if (!run.passed) {
      return std::unexpected(not_released_error("the " + target.name + " build failed")
                                 .details(text::trim(text::tail(run.said, kBuildSaidLines)))
                                 .kind(ErrorKind::CheckFailed));
    }
    context.out("✓ Built " + target.name + " (" + seconds_and_tenths(process::Clock::now() - start) + "s)");
  }
  return {};
}

}  // namespace tarnel::verbs::ossel::release
