#pragma once
// The server's end of one live line: a WebSocket on which a computer tells
// its presence and hears the game's events.

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "support/tolva_server/conn.h"

namespace tarnel::testing::tolva_server {

class TolvaServer;

class LiveLine {
 public:
  LiveLine(TolvaServer& server, std::shared_ptr<Conn> conn, std::string game)
      : server_(server), conn_(std::move(conn)), game_(std::move(game)) {}

  const std::string& game() const { return game_; }
  // Reads the computer's frames until the line ends; runs on the
  // connection's thread.
  void run();
  void send_text(std::string_view text);
  void drop();

 private:
  void send(std::uint8_t opcode, std::span<const std::uint8_t> payload);
  void told(std::string_view text);

  TolvaServer& server_;
  std::shared_ptr<Conn> conn_;
  std::string game_;
  std::mutex write_lock_;
  std::set<std::string> works_;  // works whose presence this line told
};

}  // namespace tarnel::testing::tolva_server
