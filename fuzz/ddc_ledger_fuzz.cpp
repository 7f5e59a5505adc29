// Opens a cache ledger whose log is made of the input: entries sealed with
// a true check (so that what lies behind the check is reached) mixed with
// raw bytes where the input says. Whatever the log holds, the ledger opens
// or fails without harm, lists unsent keys in order, and a record kept
// afterwards is found as it was kept.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "ddc/ledger.h"
#include "ddc/record.h"

using namespace tarnel::ddc;

namespace {

std::filesystem::path folder_of_this_run() {
  return std::filesystem::temp_directory_path() / ("ddc-ledger-fuzz-" + std::to_string(::getpid()));
}

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    auto made = folder_of_this_run();
    std::filesystem::create_directories(made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder_of_this_run(), ignored);
    });
    Ledger::set_patience({std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(200)});
    return made;
  }();
  return path;
}

void append_entry(std::vector<std::uint8_t>& log, std::uint8_t kind, std::uint8_t key_byte,
                  std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> entry = {'D', 'D', 'C', 'E', kind, 0, static_cast<std::uint8_t>(payload.size()),
                                     static_cast<std::uint8_t>(payload.size() >> 8)};
  entry.insert(entry.end(), 32, key_byte);
  entry.insert(entry.end(), payload.begin(), payload.end());
  auto check = check_of("tarnel.ossel.ddc.entry.v1", entry);
  entry.insert(entry.end(), check.begin(), check.end());
  log.insert(log.end(), entry.begin(), entry.end());
}

// Header, then per step: a control byte whose low bit says sealed entry
// (kind, key byte, payload length, payload) or raw bytes (a length, then
// that many bytes as they are).
std::vector<std::uint8_t> log_of(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> log = {'T', 'D', 'D', 'L', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < input.size() ? input[at++] : 0; };
  while (at < input.size()) {
    const std::uint8_t control = next();
    // Read before what is left is counted: the order of a call's arguments
    // is the compiler's choice.
    const std::uint8_t wanted = next();
    const std::size_t length = std::min<std::size_t>(wanted, input.size() - at);
    if (control & 1) {
      const std::uint8_t key_byte = next();
      append_entry(log, static_cast<std::uint8_t>(control >> 1), key_byte, input.subspan(at, std::min(length, input.size() - at)));
    } else {
      log.insert(log.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                 input.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    at += std::min(length, input.size() - at);
  }
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& dir = folder();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    auto log = log_of({data, size});
    std::ofstream out(dir / "records-1.log", std::ios::binary);
    out.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
  }
  auto ledger = Ledger::open(dir);
  if (!ledger) return 0;
  auto unsent = (*ledger)->unsent();
  if (!std::is_sorted(unsent.begin(), unsent.end())) __builtin_trap();
  for (const auto& key : unsent) (void)(*ledger)->get(key);

  tarnel::cas::Hash32 key;
  key.bytes.fill(0xA5);
  Record record{key, 1700000000, {}};
  Keep keep;
  keep.key = key;
  keep.bytes = record.encode();
  if (!(*ledger)->keep(std::span(&keep, 1))) return 0;
  auto found = (*ledger)->get(key);
  if (!found || *found != keep.bytes) __builtin_trap();
  return 0;
}
