#pragma once
// Network namespaces for the local-network tests: each computer of a test
// is a namespace of its own, linked to others by veth pairs with addresses
// from 198.18.0.0/15 and a route for 224.0.0.0/4, and nothing else routed.
// Programs run inside with `ip netns exec`. Everything is removed when the
// value is dropped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/process.h"

namespace tarnel::testing {

struct VethLink {
  std::string left_ns, right_ns;
  std::string left_dev, right_dev;
  std::string left_ip, right_ip;  // without the prefix length
};

class LanNetwork {
 public:
  LanNetwork();
  ~LanNetwork();
  LanNetwork(const LanNetwork&) = delete;
  LanNetwork& operator=(const LanNetwork&) = delete;

  // Whether this machine lets the test make namespaces; why not, when not.
  static std::optional<std::string> refused();

  // A new namespace with its loopback up; its name.
  std::string add_computer();
  // A veth pair between two namespaces on a /24 of its own.
  VethLink link(const std::string& left_ns, const std::string& right_ns);
  // `tc qdisc replace ... root netem <spec>` on a device of a namespace;
  // false when the kernel has no netem.
  bool netem(const std::string& ns, const std::string& dev, const std::string& spec);
  // Limits what the device sends to `rate` (a tc rate such as "4mbit"),
  // through netem when the kernel has it, else a token bucket.
  void limit_rate(const std::string& ns, const std::string& dev, const std::string& rate);
  // Every packet sent or received there is lost: netem "loss 100%", or
  // the device taken down.
  void stall(const std::string& ns, const std::string& dev);
  // A shell line run inside the namespace; its exit code.
  int run_in(const std::string& ns, const std::string& line);
  std::string output_in(const std::string& ns, const std::string& line);

 private:
  std::string prefix_;
  std::vector<std::string> namespaces_;
  int links_ = 0;
};

// A program running inside a namespace, its output going to a file.
class NetnsProgram {
 public:
  NetnsProgram(const std::string& ns, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& said);
  ~NetnsProgram();
  NetnsProgram(NetnsProgram&&) = default;

  // Waits up to `seconds` for a line beginning with `prefix`; its rest.
  std::optional<std::string> line_after(const std::string& prefix, int seconds = 30) const;
  std::string said() const;
  // Ends it (SIGTERM, then SIGKILL) and gives its exit code.
  std::optional<int> stop();
  // Waits for it to end by itself, up to `seconds`.
  std::optional<int> wait(int seconds = 120);
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::optional<process::Child> child_;
  std::filesystem::path said_;
};

}  // namespace tarnel::testing

// Skips the test when namespaces cannot be made here (fails it under CI).
#define TARNEL_REQUIRE_NETNS()                                                        \
  do {                                                                                \
    if (auto why = ::tarnel::testing::LanNetwork::refused()) {                         \
      if (::tarnel::testing::running_in_ci()) FAIL() << "network namespaces: " << *why; \
      GTEST_SKIP() << "network namespaces are refused here: " << *why;                 \
    }                                                                                 \
  } while (0)
