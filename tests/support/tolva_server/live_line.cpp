/*
 * Serves one WebSocket from its upgrade to its end. A request that passes the checks in live_route
 * gets a 101 answer whose upgrade callback builds the line, lists it with the server and reads
 * frames until the peer closes or drops. Presence messages are stored in the game and passed to
 * its other lines; when the loop ends, that presence is taken back. The server's lock guards the
 * shared tables, a lock per line guards writing, and the server's lock is free whenever broadcast
 * is called, since broadcast takes it.
 */
#include "support/tolva_server/live_line.h"

#include "platform/bytes.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/frame.h"
#include "tolva_client/reply.h"

namespace tarnel::testing::tolva_server {

using tolva_client::Frame;

// Other lines' threads write here through broadcast while this line's own thread answers pings, so
// a frame goes out whole under the lock.
void LiveLine::send(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
  auto frame = tolva_client::encode_frame(opcode, payload, std::nullopt);
  std::lock_guard hold(write_lock_);
  conn_->write_all(frame);
}

void LiveLine::send_text(std::string_view text) {
  send(tolva_client::kText, tolva_client::as_bytes(text));
}

void LiveLine::drop() { conn_->shut(); }

void LiveLine::told(std::string_view text) {
  auto value = Json::parse(text);
  if (!value || !value->if_object()) return;
  const Json* type = value->get("type");
  const Json* work = value->get("work");
  if (!type || type->as_str() != "presence" || !work || !work->if_string()) return;
  // Remembered so that run() can withdraw this presence when the line ends; a work told twice is
  // withdrawn once.
  works_.insert(*work->if_string());
  {
    std::lock_guard hold(server_.lock_);
    server_.games_[game_].presence[*work->if_string()] = *value;
  }
  server_.broadcast(game_, *value, this);
}

void LiveLine::run() {
  tolva_client::Incoming<tolva_client::Source> in(*conn_);
  platform::Bytes message;
  for (;;) {
    auto frame = tolva_client::read_frame(in);
    if (!frame || !*frame) break;
    Frame& f = **frame;
    if (f.opcode == tolva_client::kClose) {
      send(tolva_client::kClose, f.payload);
      break;
    }
    if (f.opcode == tolva_client::kPing) {
      send(tolva_client::kPong, f.payload);
      continue;
    }
    if (f.opcode == tolva_client::kPong) continue;
    // A text or binary opcode starts a new message and other data frames add to it: text "ab"
    // without fin, then a continuation "cd" with fin, gives "abcd". Pings in between leave the
    // gathered bytes alone.
    if (f.opcode == tolva_client::kText || f.opcode == tolva_client::kBinary) message.clear();
    message.insert(message.end(), f.payload.begin(), f.payload.end());
    if (f.fin) {
      told(tolva_client::as_text(message));
      message.clear();
    }
  }
  for (const auto& work : works_) {
    {
      std::lock_guard hold(server_.lock_);
      server_.games_[game_].presence.erase(work);
    }
    server_.broadcast(game_, Json::obj({{"type", Json("presence_left")}, {"work", Json(work)}}), this);
  }
}

Response TolvaServer::live_route(const Request& request, std::string org, std::string game) {
  {
    std::lock_guard hold(lock_);
    if (auto refused = refuse_for_game(request, org, game)) return *refused;
  }
  auto key = request.header("sec-websocket-key");
  auto upgrade = request.header("upgrade");
  // A missing version header compares unequal to "13", so it is refused too.
  if (request.method != "GET" || !key || !upgrade || request.header("sec-websocket-version") != "13") {
    return Response::refuse(426, "upgrade_required", "This is a live line.");
  }
  Response r;
  r.status = 101;
  r.headers = {{"Upgrade", "websocket"},
               {"Connection", "Upgrade"},
               {"Sec-WebSocket-Accept", tolva_client::accept_for(*key)}};
  std::string name = org + "/" + game;
  // Runs after this function has returned, so the name is captured by value. The line is listed
  // before run() so that broadcasts reach it, and run() is called without the lock because it
  // takes the lock itself.
  r.upgrade = [this, name](std::shared_ptr<Conn> conn) {
    auto line = std::make_shared<LiveLine>(*this, std::move(conn), name);
    {
      std::lock_guard hold(lock_);
      lines_.push_back(line);
    }
    line->run();
    std::lock_guard hold(lock_);
    std::erase(lines_, line);
  };
  return r;
}

}  // namespace tarnel::testing::tolva_server
