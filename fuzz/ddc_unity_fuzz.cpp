// Runs the Unity cache-server protocol over a socket pair with arbitrary
// bytes as the client's side, against one cache kept for the whole run:
// every answer the server writes is the version, or a whole "+" or "-"
// answer for a kind it was asked for, with as many bytes as it says.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ddc/cache.h"
#include "ddc/unity_cache.h"

using namespace tarnel::ddc;

namespace {

std::filesystem::path cache_folder() {
  return std::filesystem::temp_directory_path() / ("ddc-unity-fuzz-" + std::to_string(::getpid()));
}

std::shared_ptr<Cache> make_cache() {
  auto dir = cache_folder();
  std::filesystem::remove_all(dir);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(cache_folder(), ignored);
  });
  auto store = tarnel::workspace::store::Store::open_without_sync(dir / "cas");
  auto ledger = Ledger::open(dir / "ddc" / "no-game");
  if (!store || !ledger) __builtin_trap();
  auto cache = Cache::make(std::move(*store), std::move(*ledger), std::make_shared<Far>(nullptr, std::chrono::seconds(3)));
  if (!cache) __builtin_trap();
  return *cache;
}

bool well_formed(const std::vector<std::uint8_t>& out) {
  std::size_t at = 8;
  if (out.size() < at) return out.empty();
  const std::string version(out.begin(), out.begin() + 8);
  if (version != "000000fe" && version != "00000000") return false;
  while (at < out.size()) {
    if (out.size() - at < 34) return false;
    const std::uint8_t sign = out[at];
    const std::uint8_t kind = out[at + 1];
    if (kind != 'a' && kind != 'i' && kind != 'r') return false;
    if (sign == '-') {
      at += 34;
      continue;
    }
    if (sign != '+' || out.size() - at < 50) return false;
    const std::string digits(out.begin() + static_cast<std::ptrdiff_t>(at + 2), out.begin() + static_cast<std::ptrdiff_t>(at + 18));
    const std::uint64_t length = std::stoull(digits, nullptr, 16);
    if (out.size() - at - 50 < length) return false;
    at += 50 + length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::shared_ptr<Cache> cache = make_cache();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  tarnel::platform::TcpStream server{tarnel::platform::UniqueFd(fds[0])};
  tarnel::platform::UniqueFd client(fds[1]);
  std::vector<std::uint8_t> out;
  std::thread reading([&] {
    std::uint8_t buffer[65536];
    for (;;) {
      const ssize_t got = ::read(client.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      out.insert(out.end(), buffer, buffer + got);
    }
  });
  std::thread writing([&] {
    for (std::size_t at = 0; at < size;) {
      const ssize_t put = ::send(client.get(), data + at, size - at, MSG_NOSIGNAL);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    ::shutdown(client.get(), SHUT_WR);
  });
  (void)unity_cache::serve(server, *cache, "default");
  // Hanging up first frees a client still blocked on sending.
  server.shut();
  writing.join();
  reading.join();
  if (!well_formed(out)) __builtin_trap();
  return 0;
}
