// A fuzz target with a fault behind each of a few four-byte heads, for the
// driver's own tests: every way a sanitized target can end, and one fault
// that only a mutation of its seed reaches.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unistd.h>

namespace {

volatile int sink;
// Keeps the optimiser from folding an allocation away.
char* volatile held;

// Reads the byte a length field points past: the check lets the length
// reach one byte beyond the input.
void length_field(const std::uint8_t* data, std::size_t size) {
  std::size_t n = data[4];
  if (n <= size - 5) sink = data[5 + n];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::string_view head(reinterpret_cast<const char*>(data), 4);
  if (head == "LENG") length_field(data, size);
  if (head == "READ") sink = data[size];
  if (head == "OVER") {
    int value = INT_MAX - 2;
    value += static_cast<int>(size);
    sink = value;
  }
  if (head == "TRAP") __builtin_trap();
  if (head == "HANG") {
    for (;;) pause();
  }
  if (head == "HOGS") {
    held = static_cast<char*>(std::malloc(std::size_t{256} << 20));
    std::free(held);
  }
  if (head == "FILL") {
    // Under the allocation limit, over the memory limit once touched; held
    // a moment so that the watcher sees it.
    held = static_cast<char*>(std::malloc(std::size_t{200} << 20));
    std::memset(held, 1, std::size_t{200} << 20);
    usleep(500'000);
    std::free(held);
  }
  if (head == "LEAK") sink = *new char[40]();
  if (head == "EXIT") std::exit(3);
  return 0;
}
