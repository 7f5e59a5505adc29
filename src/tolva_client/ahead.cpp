/*
 * Runs requests on a thread of their own before they are asked for, and hands out their answers
 * one by one, in order. send_ahead starts the thread, take_ahead joins it and matches the next
 * answer to the request now wanted, and Underway and finish_ahead join it before another request
 * goes on or the client ends. The lock in `Sending` guards the shared record and the counts, and
 * is let go before each wait for the thread.
 */
#include "tolva_client/ahead.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnel::tolva_client {

struct AheadRequest {
  std::vector<AheadAsked> asked;
  std::vector<TolvaResult<Reply>> answers;  // in order; fewer when curl stopped early
  std::size_t taken = 0;
  std::uint64_t begun = 0;  // the client's count of requests when they were sent
  std::mutex ending;        // whoever waits for them first joins their thread
  std::thread thread;
};

namespace {

// A thread can be joined only once: a second caller blocks on `ending` until the first has joined,
// then finds nothing left to join. Once this returns, the thread no longer writes to `answers`.
void wait_for(AheadRequest& ahead) {
  std::scoped_lock hold(ahead.ending);
  if (ahead.thread.joinable()) ahead.thread.join();
}

void send_all(const Client& client, AheadRequest& ahead) {
  std::vector<Request> requests;
  for (const AheadAsked& asked : ahead.asked) {
    Request request{asked.method, asked.path, asked.headers, std::nullopt, {}};
    if (asked.body) request.body = std::span<const std::uint8_t>(*asked.body);
    requests.push_back(std::move(request));
  }
  if (requests.size() == 1) {
    const Request& one = requests.front();
    ahead.answers.push_back(
        send_by_curl(client, one.method, one.path, one.headers, one.body, one.options));
    return;
  }
  send_several_by_curl(client, requests, [&](TolvaResult<Reply> reply) {
    ahead.answers.push_back(std::move(reply));
    return true;
  });
}

bool same_body(const std::optional<Bytes>& sent,
               std::optional<std::span<const std::uint8_t>> asked) {
  if (!sent || !asked) return !sent && !asked;
  return std::ranges::equal(*sent, *asked);
}

}  // namespace

void send_ahead(const Client& client, std::vector<AheadAsked> asked) {
  if (!client.address().socket().secure || asked.empty()) return;
  for (const AheadAsked& one : asked) {
    if (!request_is_writable(client, one.method, one.path, one.headers)) return;
  }
  Sending& sending = client.sending();
  std::scoped_lock hold(sending.lock);
  if (sending.ahead || sending.running > 0) return;
  auto ahead = std::make_shared<AheadRequest>();
  ahead->asked = std::move(asked);
  ahead->begun = sending.begun;
  try {
    // The thread holds plain references to the client and the record, so it must be joined before
    // either of them goes.
    ahead->thread = std::thread([&client, &request = *ahead] { send_all(client, request); });
  } catch (const std::system_error&) {
    return;  // no thread to spare: the requests wait for their turn
  }
  sending.ahead = std::move(ahead);
}

std::optional<TolvaResult<Reply>> take_ahead(const Client& client, std::string_view method,
                                             std::string_view path,
                                             std::optional<std::span<const std::uint8_t>> body) {
  Sending& sending = client.sending();
  std::shared_ptr<AheadRequest> ahead;
  std::uint64_t begun = 0;
  {
    std::scoped_lock hold(sending.lock);
    ahead = sending.ahead;
    begun = sending.begun;
  }
  if (!ahead) return std::nullopt;
  wait_for(*ahead);
  std::scoped_lock hold(sending.lock);
  const std::size_t at = ahead->taken;
  // The count of begun requests must still be the one noted at sending: a request in between
  // raises it and spoils the answers left. Taking an answer does not raise it, so several can be
  // taken in a row.
  const bool stands_in = sending.ahead == ahead && ahead->begun == begun &&
                         at < ahead->answers.size() && ahead->asked[at].method == method &&
                         ahead->asked[at].path == path && same_body(ahead->asked[at].body, body);
  if (!stands_in || at + 1 == ahead->asked.size()) {
    if (sending.ahead == ahead) sending.ahead.reset();
  }
  if (!stands_in) return std::nullopt;
  ++ahead->taken;
  return std::move(ahead->answers[at]);
}

Underway::Underway(const Client& client) : sending_(client.sending()) {
  std::shared_ptr<AheadRequest> ahead;
  {
    std::scoped_lock hold(sending_.lock);
    // Counted before the wait, under the lock send_ahead also takes: either its requests are seen
    // here and waited for, or it sees this one running and sends nothing.
    ++sending_.begun;
    ++sending_.running;
    ahead = sending_.ahead;
  }
  if (ahead) wait_for(*ahead);
}

Underway::~Underway() {
  std::scoped_lock hold(sending_.lock);
  --sending_.running;
}

void finish_ahead(const Client& client) {
  Sending& sending = client.sending();
  std::shared_ptr<AheadRequest> ahead;
  {
    std::scoped_lock hold(sending.lock);
    ahead = std::exchange(sending.ahead, nullptr);
  }
  if (ahead) wait_for(*ahead);
}

}  // namespace tarnel::tolva_client
