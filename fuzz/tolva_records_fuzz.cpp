// Reads arbitrary text as what the server and the keys file send: a link,
// a live event, a game's state, a presence, and the keys file; checks that
// a state read back from its own JSON is the same state.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tolva_client/address.h"
#include "tolva_client/keys.h"
#include "tolva_client/state.h"

using namespace tarnel::tolva_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto address = Address::parse(text)) {
    if (address->to_string().find('#') != std::string::npos) __builtin_trap();
    (void)address->socket();
    (void)address->is_local();
  }
  (void)Address::server_of(text);
  (void)LiveEvent::parse(text);
  (void)Keys::from_text(text);
  if (auto value = tarnel::Json::parse(text)) {
    State state = State::from_json(*value);
    if (State::from_json(state.to_json()) != state) __builtin_trap();
    (void)Presence::from_json(*value);
  }
  return 0;
}
