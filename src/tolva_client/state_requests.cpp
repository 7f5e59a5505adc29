/*
 * Asks the server for the game's state and reads parts of the answer. state() and lan_secret()
 * both go through state_answer, which accepts only a JSON object. state() also lowers the client's
 * epoch from the answer; lan_secret() leaves it alone.
 */
#include <chrono>

#include "platform/try.h"
#include "tolva_client/ahead.h"
#include "tolva_client/members.h"
#include "tolva_client/send.h"
#include "tolva_client/tolva.h"

namespace tarnel::tolva_client {
namespace {

TolvaResult<Json> state_answer(const Tolva& client) {
  const std::string path = game_path(client, "/state");
  // A request sent ahead is used up first; if it gave an error, that error is returned and no
  // second request is made.
  std::optional<TolvaResult<Reply>> sent = take_ahead(client, "GET", path, std::nullopt);
  if (!sent) sent = send_request(client, "GET", path, {}, std::nullopt);
  Reply reply = TARNEL_TRY(check_status(TARNEL_TRY(std::move(*sent))));
  Json answer = body_json(reply);
  if (!answer.if_object()) return std::unexpected(TolvaError::nonsense("the game's state is not JSON"));
  return answer;
}

}  // namespace

std::uint64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock before 1970 gives 0, since the cast would turn -1 into a huge time.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

void Tolva::note_epoch(const Json& answer) const {
  const Json* epoch = answer.get("epoch");
  if (epoch == nullptr) return;
  auto value = epoch->as_i64();
  // A negative epoch is ignored for the same reason: cast to unsigned it would be huge.
  if (!value || *value < 0) return;
  Freshness::lower(freshness().epoch, static_cast<std::uint64_t>(*value));
}

TolvaResult<State> Tolva::state() const {
  Json answer = TARNEL_TRY(state_answer(*this));
  note_epoch(answer);
  return State::from_json(answer);
}

TolvaResult<std::optional<cas::Hash32>> Tolva::lan_secret() const {
  Json answer = TARNEL_TRY(state_answer(*this));
  return commit_id_member(answer, "lan_secret");
}

}  // namespace tarnel::tolva_client
