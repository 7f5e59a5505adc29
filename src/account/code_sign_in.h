#pragma once
// Signing this computer in with a code that the person types on another
// computer or a phone (the device authorization grant of RFC 8628): the
// server hands out a code, and this computer asks, no more often than the
// server allows, whether it was used, until it was, was refused, or ran
// out.

#include <chrono>
#include <functional>
#include <string_view>

#include "error/error.h"
#include "tolva_client/server.h"

namespace tarnel::account {

// What waiting is measured and spent with; tests pass a clock of their own
// so that minutes of waiting take none.
struct Waiting {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::seconds)> sleep;  // the thread's own sleep when empty
};

// What RFC 8628 adds to the wait between two asks after "slow_down".
inline constexpr std::chrono::seconds kSlowDownStep{5};

// Asks the server for a code for this computer.
TarnelResult<tolva_client::Device> ask_for_code(std::string_view server);

// Asks every `interval` seconds (5 more after each "slow_down") whether the
// code was used, through "authorization_pending" and a server that cannot
// be reached or is busy, and stops once `expires_in` seconds have passed
// since the call. The session is not kept here.
TarnelResult<tolva_client::SignedIn> wait_for_code(std::string_view server,
                                                   const tolva_client::Device& device,
                                                   const Waiting& waiting = {});

}  // namespace tarnel::account
