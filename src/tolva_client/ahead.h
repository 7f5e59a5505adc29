#pragma once
// Requests whose answers a command will want once some work of its own is
// done, sent as soon as nothing they depend on is left to send: their curl
// loads, greets the server and waits on the answers while the command
// works. Several go in one run of curl, over one connection. Only the curl
// carrier sends ahead; over plain HTTP a request is no dearer later.
//
// An answer stands in for the request the command then makes only when
// that request is the same and the very next through the client: any
// other request in between could have changed what the server answers, so
// what was sent ahead is dropped and the request made again. Another
// request made while some are ahead waits for them to end first, so that
// the server sees them in the order they were asked. Requests whose
// answers nobody takes still end as they would have: the client waits for
// them when it goes, so that what the server sees never hangs on timing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolva_client/client.h"
#include "tolva_client/reply.h"
#include "tolva_client/send.h"

namespace tarnel::tolva_client {

// One request sent ahead, as send_request would be asked to make it.
struct AheadAsked {
  std::string method;
  std::string path;
  Headers headers;
  std::optional<Bytes> body;
};

// Sends `asked` ahead, in order, unless the client's carrier is not curl,
// a request is under way or some are ahead already.
void send_ahead(const Client& client, std::vector<AheadAsked> asked);

// The answer of the next request sent ahead, as send_request would have
// given it, when that request is this one and no request went through the
// client since. When it is not, whatever was ahead is over.
std::optional<TolvaResult<Reply>> take_ahead(const Client& client, std::string_view method,
                                             std::string_view path,
                                             std::optional<std::span<const std::uint8_t>> body);

// Counts a request begun through the client, after those sent ahead, if
// any, have ended; and counts it ended when it goes (send.cpp).
class Underway {
 public:
  explicit Underway(const Client& client);
  ~Underway();
  Underway(const Underway&) = delete;
  Underway& operator=(const Underway&) = delete;

 private:
  Sending& sending_;
};

// Waits for the requests sent ahead, if any are, to end, and drops their
// answers.
void finish_ahead(const Client& client);

}  // namespace tarnel::tolva_client
