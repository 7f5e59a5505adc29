/*
 * Builds small networks out of namespaces and veth pairs by running ip and tc through the shell,
 * and runs programs inside them. LanNetwork makes the names, remembers the namespaces it added and
 * deletes them at the end; links need both namespaces to exist first. NetnsProgram starts one
 * program in such a namespace with its output appended to a file, and tests follow its progress by
 * reading that file again. Most setup failures are reported as non-fatal test expectations, so the
 * calls still return.
 */
#include "support/lan_network.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scratch_folder.h"

namespace tarnel::testing {
namespace {

// Sets apart the networks of one process, which share its pid.
std::atomic<int> next_network{0};

std::string sh(const std::string& line) { return line + " >/dev/null 2>&1"; }

}  // namespace

// Pid 123456 with the first network gives "tl23456x0"; the modulo bounds the pid's part to five
// digits, since device names are built from this prefix too.
LanNetwork::LanNetwork()
    : prefix_("tl" + std::to_string(::getpid() % 100000) + "x" + std::to_string(next_network++)) {}

LanNetwork::~LanNetwork() {
  // Deleting a namespace also destroys the veth ends inside it, so links need no cleanup of their
  // own.
  for (const std::string& ns : namespaces_) run_shell(sh("ip netns del " + ns));
}

std::optional<std::string> LanNetwork::refused() {
  if (!has_tool("ip")) return "the ip program is missing";
  std::string probe = "tlprobe" + std::to_string(::getpid());
  // The exit status travels in the text, as "rc=0", because shell_output hands back what was
  // printed; on refusal that same text becomes the reason.
  std::string said = shell_output("ip netns add " + probe + " 2>&1; echo rc=$?");
  run_shell(sh("ip netns del " + probe));
  if (said.find("rc=0") == std::string::npos) return said;
  return std::nullopt;
}

std::string LanNetwork::add_computer() {
  std::string ns = prefix_ + "n" + std::to_string(namespaces_.size());
  EXPECT_EQ(run_shell(sh("ip netns add " + ns)), 0) << ns;
  namespaces_.push_back(ns);
  EXPECT_EQ(run_in(ns, "ip link set lo up"), 0);
  return ns;
}

VethLink LanNetwork::link(const std::string& left_ns, const std::string& right_ns) {
  int n = ++links_;
  VethLink link;
  link.left_ns = left_ns;
  link.right_ns = right_ns;
  // Device names are at most 15 bytes and live in the namespace, so short
  // names per link do not clash between tests.
  link.left_dev = "va" + std::to_string(n);
  link.right_dev = "vb" + std::to_string(n);
  // 198.18.0.0/15 is for benchmarking networks; the pid keeps parallel
  // tests apart although nothing routes between their namespaces anyway.
  std::string net = "198.18." + std::to_string(n) + ".";
  link.left_ip = net + "1";
  link.right_ip = net + "2";
  // Both ends are first created in the caller's namespace, where other tests may be making theirs,
  // hence the prefixed names (such as "tl23456x0a1") until the move renames them.
  std::string tmp_left = prefix_ + "a" + std::to_string(n);
  std::string tmp_right = prefix_ + "b" + std::to_string(n);
  EXPECT_EQ(run_shell(sh("ip link add " + tmp_left.substr(0, 15) + " type veth peer name " + tmp_right.substr(0, 15))), 0);
  EXPECT_EQ(run_shell(sh("ip link set " + tmp_left.substr(0, 15) + " netns " + left_ns + " name " + link.left_dev)), 0);
  EXPECT_EQ(run_shell(sh("ip link set " + tmp_right.substr(0, 15) + " netns " + right_ns + " name " + link.right_dev)), 0);
  for (auto [ns, dev, ip] : {std::tuple{left_ns, link.left_dev, link.left_ip}, std::tuple{right_ns, link.right_dev, link.right_ip}}) {
    // The device must be up before the multicast route can be added through it.
    EXPECT_EQ(run_in(ns, "ip addr add " + ip + "/24 dev " + dev + " && ip link set " + dev +
                             " multicast on up && ip route replace 224.0.0.0/4 dev " + dev),
              0);
  }
  return link;
}

// Replaces the root qdisc, so a later call supersedes the earlier setting instead of adding to it.
bool LanNetwork::netem(const std::string& ns, const std::string& dev, const std::string& spec) {
  return run_in(ns, "tc qdisc replace dev " + dev + " root netem " + spec) == 0;
}

void LanNetwork::limit_rate(const std::string& ns, const std::string& dev, const std::string& rate) {
  if (netem(ns, dev, "rate " + rate)) return;
  EXPECT_EQ(run_in(ns, "tc qdisc replace dev " + dev + " root tbf rate " + rate + " burst 32kb latency 2s"), 0);
}

void LanNetwork::stall(const std::string& ns, const std::string& dev) {
  if (netem(ns, dev, "loss 100%")) return;
  EXPECT_EQ(run_in(ns, "ip link set " + dev + " down"), 0);
}

int LanNetwork::run_in(const std::string& ns, const std::string& line) {
  // Quoting passes the line as one argument, so its && and redirections are handled by the shell
  // inside the namespace, not the outer one.
  return run_shell(sh("ip netns exec " + ns + " sh -c " + shell_quote(line)));
}

std::string LanNetwork::output_in(const std::string& ns, const std::string& line) {
  return shell_output("ip netns exec " + ns + " sh -c " + shell_quote(line) + " 2>&1");
}

NetnsProgram::NetnsProgram(const std::string& ns, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           const std::filesystem::path& said)
    : said_(said) {
  process::Command command;
  command.program = "ip";
  // The variables go through env, as NAME=value arguments ahead of the program and its own
  // arguments.
  command.args = {"netns", "exec", ns, "env"};
  for (const auto& [name, value] : env) command.arg(name + "=" + value);
  for (const std::string& arg : args) command.arg(arg);
  // Appending keeps what the file already held, so programs sharing one path also share the lines
  // that line_after searches.
  int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto child = process::Child::start(command, in, out, out);
  ::close(out);
  ::close(in);
  EXPECT_TRUE(child.has_value());
  if (child) child_.emplace(std::move(*child));
}

NetnsProgram::~NetnsProgram() {
  if (child_ && child_->running()) (void)process::stop(*child_);
}

std::string NetnsProgram::said() const {
  std::ifstream in(said_);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::optional<std::string> NetnsProgram::line_after(const std::string& prefix, int seconds) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Each round searches the file from its start, so a line printed before the call is found too,
  // and 0 seconds still gives one look. With prefix "chunks_left ", the line "chunks_left 0"
  // returns "0".
  do {
    std::istringstream lines(said());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

std::optional<int> NetnsProgram::stop() {
  if (!child_) return std::nullopt;
  auto status = process::stop(*child_);
  if (!status) return std::nullopt;
  return status->code();
}

std::optional<int> NetnsProgram::wait(int seconds) {
  if (!child_) return std::nullopt;
  auto status = process::wait_until(*child_, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
  // The outer check covers a failed wait, the inner one a wait that brought no exit status;
  // callers see nothing in both cases.
  if (!status || !*status) return std::nullopt;
  return (*status)->code();
}

}  // namespace tarnel::testing
