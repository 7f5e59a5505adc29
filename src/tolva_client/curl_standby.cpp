#include "tolva_client/curl_standby.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/try.h"

extern char** environ;

namespace tarnel::tolva_client {
namespace {

struct Channel {
  platform::UniqueFd ours;
  platform::UniqueFd theirs;
};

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

std::expected<StartedCurl, std::error_code> start_curl(const process::Command& command) {
  auto input = TARNEL_TRY(input_channel());
  auto error = TARNEL_TRY(error_channel());
  platform::UniqueFd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!nowhere.valid()) return std::unexpected(platform::last_error());
  auto child =
      process::Child::start(command, input.theirs.get(), nowhere.get(), error.theirs.get());
  if (!child) return std::unexpected(child.error());
  // Our copies of curl's ends go with the channels, or its input and error
  // would never end.
  return StartedCurl{std::move(*child), std::move(input.ours), std::move(error.ours)};
}

// What a curl takes in when it starts and may act on once it reads its
// config: a curl started with other settings, or in another environment
// (another CA bundle, proxy or temporary folder), is no stand-in.
struct Setting {
  process::Command command;
  std::vector<std::string> environment;
  std::string folder;

  static Setting now(const process::Command& command) {
    Setting setting{command, {}, {}};
    for (char** entry = environ; entry && *entry; ++entry) setting.environment.emplace_back(*entry);
    std::vector<char> path(4096);
    if (::getcwd(path.data(), path.size())) setting.folder = path.data();
    return setting;
  }

  bool operator==(const Setting& other) const {
    return command.program == other.command.program && command.args == other.command.args &&
           command.folder == other.command.folder && command.env == other.command.env &&
           environment == other.environment && folder == other.folder;
  }
};

struct Waiting {
  StartedCurl curl;
  Setting setting;
};

struct Standby {
  std::mutex lock;
  std::optional<Waiting> waiting;
};

// Never destroyed: a waiting curl outlives whatever static would end it,
// and ends by itself when the program does.
Standby& standby() {
  static Standby* one = new Standby;
  return *one;
}

bool still_waits(process::Child& child) {
  auto ended = process::wait_until(child, process::Clock::now());
  return ended && !*ended;
}

// Ends a curl that no request will take: its input ends, which ends it.
void let_go(std::optional<Waiting> waiting) {
  if (!waiting) return;
  waiting->curl.input.reset();
  (void)process::stop(waiting->curl.child);
}

}  // namespace

std::expected<StartedCurl, std::error_code> take_curl(const process::Command& command) {
  const Setting setting = Setting::now(command);
  std::optional<Waiting> waiting;
  {
    std::scoped_lock hold(standby().lock);
    waiting = std::exchange(standby().waiting, std::nullopt);
  }
  if (waiting && waiting->setting == setting && still_waits(waiting->curl.child)) {
    return std::move(waiting->curl);
  }
  let_go(std::move(waiting));
  return start_curl(command);
}

void stand_by_curl(const process::Command& command) {
  Setting setting = Setting::now(command);
  std::optional<Waiting> old;
  {
    std::scoped_lock hold(standby().lock);
    if (standby().waiting && standby().waiting->setting == setting) return;
    old = std::exchange(standby().waiting, std::nullopt);
  }
  let_go(std::move(old));
  auto started = start_curl(command);
  if (!started) return;
  std::optional<Waiting> replaced;
  {
    std::scoped_lock hold(standby().lock);
    replaced = std::exchange(standby().waiting, Waiting{std::move(*started), std::move(setting)});
  }
  let_go(std::move(replaced));
}

}  // namespace tarnel::tolva_client
