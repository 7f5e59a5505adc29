// A fixed delay between two network namespaces for kernels without netem:
// one TUN device in each namespace, given point-to-point addresses, and
// every packet read from one written to the other once it has been held
// for the delay, each way on a thread of its own. Used by the LAN benchmark,
// so that what it times with 20 ms each way is what `tc qdisc ... netem
// delay 20ms` on both ends of a veth pair would give: packets in their
// order, none lost while fewer than the queue's limit wait (netem's default
// of 1,000), the excess dropped at the tail as netem drops it.
//
//   delay_line NS_A DEV_A ADDR_A NS_B DEV_B ADDR_B [DELAY_MS [MTU]]
//
// Needs root and named namespaces (/var/run/netns). Prints "ready" once
// both devices are up and forwards until SIGTERM or SIGINT, then says on
// standard error how many packets went each way and how many were dropped.
// A large MTU keeps a gigabyte to thousands of packets rather than
// millions, which a loop in user space could not keep up with.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kQueueLimit = 1000;
// Reads taken in one wake-up before the due packets are written, so that a
// burst does not hold back what is due.
constexpr int kReadsPerWake = 64;

struct Side {
  std::string ns, dev, addr;
  int fd = -1;
};

struct Tally {
  std::atomic<std::uint64_t> forwarded{0}, dropped{0};
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "delay_line: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// A TUN device belongs to the namespace its opener was in when it was made;
// the descriptor keeps working from anywhere afterwards.
int open_tun_in(const std::string& ns, const std::string& dev) {
  int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int there = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (home < 0 || there < 0) fail("cannot open the namespace " + ns);
  if (::setns(there, CLONE_NEWNET) != 0) fail("cannot enter the namespace " + ns);
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail("cannot open /dev/net/tun");
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (dev.size() >= IFNAMSIZ) {
    errno = ENAMETOOLONG;
    fail("the device name " + dev);
  }
  std::memcpy(request.ifr_name, dev.c_str(), dev.size());
  if (::ioctl(fd, TUNSETIFF, &request) != 0) fail("cannot make the TUN device " + dev);
  if (::setns(home, CLONE_NEWNET) != 0) fail("cannot go back to the first namespace");
  ::close(there);
  ::close(home);
  return fd;
}

void bring_up(const Side& side, const Side& other, int mtu) {
  const std::string line = "ip -n " + side.ns + " addr add " + side.addr + " peer " + other.addr + " dev " +
                           side.dev + " && ip -n " + side.ns + " link set " + side.dev + " mtu " +
                           std::to_string(mtu) + " txqueuelen " + std::to_string(kQueueLimit) + " up";
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "delay_line: could not bring up %s in %s\n", side.dev.c_str(), side.ns.c_str());
    std::exit(1);
  }
}

struct Held {
  Clock::time_point due;
  std::size_t length = 0;
  std::unique_ptr<std::uint8_t[]> bytes;
};

// One direction: what `from` gives, written to `to` `delay` later.
class Forwarder {
 public:
  Forwarder(int from, int to, Clock::duration delay, std::size_t mtu, Tally& tally)
      : from_(from), to_(to), delay_(delay), mtu_(mtu), tally_(tally) {}

  [[noreturn]] void run() {
    for (;;) {
      wait_for_work();
      take_arrivals();
      send_due();
    }
  }

 private:
  void wait_for_work() {
    pollfd readable{from_, POLLIN, 0};
    if (queue_.empty()) {
      ::ppoll(&readable, 1, nullptr, nullptr);
      return;
    }
    auto left = queue_.front().due - Clock::now();
    if (left <= Clock::duration::zero()) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::ppoll(&readable, 1, &wait, nullptr);
  }

  void take_arrivals() {
    for (int i = 0; i < kReadsPerWake; ++i) {
      Held packet = blank();
      ssize_t got = ::read(from_, packet.bytes.get(), mtu_);
      if (got < 0) {
        spare_.push_back(std::move(packet.bytes));
        if (errno == EAGAIN || errno == EINTR) return;
        fail("reading a packet");
      }
      if (queue_.size() >= kQueueLimit) {
        tally_.dropped += 1;
        spare_.push_back(std::move(packet.bytes));
        continue;
      }
      packet.length = static_cast<std::size_t>(got);
      packet.due = Clock::now() + delay_;
      queue_.push_back(std::move(packet));
    }
  }

  void send_due() {
    const auto now = Clock::now();
    while (!queue_.empty() && queue_.front().due <= now) {
      Held& packet = queue_.front();
      // A packet the receiving side will not take is lost, as on a wire.
      if (::write(to_, packet.bytes.get(), packet.length) == static_cast<ssize_t>(packet.length)) {
        tally_.forwarded += 1;
      } else {
        tally_.dropped += 1;
      }
      spare_.push_back(std::move(packet.bytes));
      queue_.pop_front();
    }
  }

  Held blank() {
    Held packet;
    if (spare_.empty()) {
      packet.bytes = std::make_unique<std::uint8_t[]>(mtu_);
    } else {
      packet.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    return packet;
  }

  int from_, to_;
  Clock::duration delay_;
  std::size_t mtu_;
  Tally& tally_;
  std::deque<Held> queue_;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || argc > 9) {
    std::fprintf(stderr, "usage: delay_line NS_A DEV_A ADDR_A NS_B DEV_B ADDR_B [DELAY_MS [MTU]]\n");
    return 2;
  }
  Side a{argv[1], argv[2], argv[3]};
  Side b{argv[4], argv[5], argv[6]};
  const int delay_ms = argc > 7 ? std::atoi(argv[7]) : 20;
  const int mtu = argc > 8 ? std::atoi(argv[8]) : 65535;
  if (delay_ms < 0 || mtu < 576 || mtu > 65535) {
    std::fprintf(stderr, "delay_line: the delay must be 0 ms or more and the MTU from 576 to 65535\n");
    return 2;
  }

  // A wait may end up to 50 us late by default; the line's delay should be
  // the delay asked for. The threads inherit this.
  ::prctl(PR_SET_TIMERSLACK, 1UL);

  // The forwarding threads must not take the signals that end the line.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  a.fd = open_tun_in(a.ns, a.dev);
  b.fd = open_tun_in(b.ns, b.dev);
  bring_up(a, b, mtu);
  bring_up(b, a, mtu);

  const auto delay = std::chrono::milliseconds(delay_ms);
  Tally a_to_b, b_to_a;
  Forwarder there(a.fd, b.fd, delay, static_cast<std::size_t>(mtu), a_to_b);
  Forwarder back(b.fd, a.fd, delay, static_cast<std::size_t>(mtu), b_to_a);
  std::thread([&] { there.run(); }).detach();
  std::thread([&] { back.run(); }).detach();
  std::printf("ready\n");
  std::fflush(stdout);

  int signal = 0;
  sigwait(&ending, &signal);
  std::fprintf(stderr, "delay_line: %s to %s %llu packets (%llu dropped), back %llu (%llu dropped)\n",
               a.ns.c_str(), b.ns.c_str(), static_cast<unsigned long long>(a_to_b.forwarded.load()),
               static_cast<unsigned long long>(a_to_b.dropped.load()),
               static_cast<unsigned long long>(b_to_a.forwarded.load()),
               static_cast<unsigned long long>(b_to_a.dropped.load()));
  // The devices go with their descriptors.
  std::_Exit(0);
}
