/*
 * Signs in with a code typed elsewhere: ask_for_code fetches the code, and wait_for_code polls
 * with it until a session, a final error or the expiry. Time passes only through Waiting, so the
 * loop runs the same on a test's clock.
 */
#include "account/code_sign_in.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "account/computer_name.h"
#include "account/sign_in_errors.h"

namespace tarnel::account {
namespace {

using tolva_client::TolvaError;

// A server that does not answer a poll in this time is asked again later.
constexpr std::chrono::seconds kAskTime{15};

bool still_waiting(const TolvaError& error) {
  if (tolva_client::is_retryable_status(error)) return true;
  return error.kind == tolva_client::TolvaErrorKind::Server && error.code == "authorization_pending";
}

bool told_to_slow_down(const TolvaError& error) {
  return error.kind == tolva_client::TolvaErrorKind::Server && error.code == "slow_down";
}

void spend(const Waiting& waiting, std::chrono::seconds time) {
  if (waiting.sleep) {
    waiting.sleep(time);
  } else {
    std::this_thread::sleep_for(time);
  }
}

}  // namespace

TarnelResult<tolva_client::Device> ask_for_code(std::string_view server) {
  const tolva_client::Server client{std::string(server), "", kAskTime};
  auto device = client.device(computer_name());
  if (!device) return std::unexpected(exchange_error(std::move(device.error())));
  return std::move(*device);
}

TarnelResult<tolva_client::SignedIn> wait_for_code(std::string_view server,
                                                   const tolva_client::Device& device,
                                                   const Waiting& waiting) {
  const auto deadline = waiting.now() + std::chrono::seconds(device.expires_in);
  // An interval of 0 becomes 1, so the loop cannot ask without pause.
  std::chrono::seconds interval(std::max<std::uint64_t>(device.interval, 1));
  const tolva_client::Server client{std::string(server), "", kAskTime};
  for (;;) {
    spend(waiting, interval);
    // Checked after the sleep, so an expired code is not asked about: with 10 seconds to live and
    // an interval of 5, the wake at 10 ends the wait.
    if (waiting.now() >= deadline) return std::unexpected(code_expired());
    auto session = client.token_for_device(device.device_code);
    if (session) return std::move(*session);
    // Comes before still_waiting so that the interval grows whatever status the answer has. The
    // longer interval lasts: 5 becomes 10, then 15.
    if (told_to_slow_down(session.error())) {
      interval += kSlowDownStep;
      continue;
    }
    if (still_waiting(session.error())) continue;
    return std::unexpected(exchange_error(std::move(session.error())));
  }
}

}  // namespace tarnel::account
