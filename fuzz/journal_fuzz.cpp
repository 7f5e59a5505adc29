// Decodes arbitrary bytes as a journal, as they are and with a true check
// appended (so that the record checks behind it are reached): an accepted
// journal encodes to bytes that decode to the same journal.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cas/blake3.h"
#include "platform/bytes.h"
#include "workspace/journal/journal.h"
#include "workspace/journal/journal_format.h"

using tarnel::workspace::journal::Journal;

namespace {

void decode_and_round_trip(std::span<const std::uint8_t> bytes) {
  auto journal = Journal::decode("game", bytes);
  if (!journal) return;
  auto again = Journal::decode("game", journal->encode());
  if (!again || again->entries() != journal->entries() || again->locks() != journal->locks() ||
      again->base() != journal->base() || again->settings() != journal->settings()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  decode_and_round_trip(bytes);
  tarnel::platform::Bytes sealed(bytes.begin(), bytes.end());
  auto check = tarnel::cas::blake3::domain_hash(tarnel::workspace::journal::format::kJournalContext, sealed);
  sealed.insert(sealed.end(), check.bytes.begin(), check.bytes.end());
  decode_and_round_trip(sealed);
  return 0;
}
