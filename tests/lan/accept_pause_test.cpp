// The peer server's accept loop out of descriptors: it waits between failed
// accepts instead of burning a processor.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lan/lan_key.h"
#include "platform/tcp_address.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/scratch_folder.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;

// User and system time of a process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST(PeerServerAccept, OutOfDescriptorsItPausesInsteadOfSpinning) {
  tarnel::testing::ScratchFolder folder;
  process::Command command;
  command.program = tarnel::testing::lan_driver_program();
  command.args = {"serve", "--listen", "127.0.0.1:0", "--key", std::string(64, 'c'), "--fd-limit", "+2"};
  command.set_env("TARNEL_HOME", folder.path().string());
  std::filesystem::path said = folder / "said";
  int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto child = process::Child::start(command, in, out, out);
  ::close(out);
  ::close(in);
  ASSERT_TRUE(child.has_value());

  std::optional<platform::SocketAddress> address;
  for (int tries = 0; tries < 600 && !address; ++tries) {
    std::this_thread::sleep_for(50ms);
    std::string text = folder.read("said").empty() ? "" : std::string(folder.read("said").begin(), folder.read("said").end());
    if (auto at = text.find("serving "); at != std::string::npos && text.find('\n', at) != std::string::npos) {
      address = platform::SocketAddress::parse(text.substr(at + 8, text.find('\n', at) - at - 8));
    }
  }
  ASSERT_TRUE(address.has_value());

  // Connections that prove the key and then wait hold their descriptors;
  // the ones beyond the limit stay in the backlog, and accepting them fails.
  LanKey key{};
  key.fill(0xCC);
  std::vector<platform::TcpStream> open;
  for (int i = 0; i < 6; ++i) {
    auto stream = platform::connect_to(*address, 2s);
    ASSERT_TRUE(stream.has_value());
    Timed proving(*stream, Clock::now() + 500ms, std::nullopt);
    (void)prove_key(proving, key);
    open.push_back(std::move(*stream));
  }
  std::this_thread::sleep_for(300ms);
  long before = cpu_ticks(child->pid());
  std::this_thread::sleep_for(2s);
  long used = cpu_ticks(child->pid()) - before;
  // A spinning loop takes nearly all of the 2 s (200 ticks); pausing 50 ms
  // between accepts, a few ticks.
  EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 2) << "ticks used: " << used;
  (void)process::stop(*child);
}

}  // namespace
}  // namespace tarnel::lan
