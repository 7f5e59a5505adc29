#pragma once
// The game's LAN secret, which the game's server hands every member
// computer, kept in `lan-secret` in the game's cache folder (64 lower-case
// hexadecimal digits and a newline), and the LAN key made from it, which
// lives in memory only.

#include <filesystem>
#include <optional>
#include <string>

#include "cas/hash32.h"
#include "ddc/lan/question.h"
#include "tolva_client/address.h"

namespace tarnel::tolva_client {
class Tolva;
}

namespace tarnel::ddc::lan {

// BLAKE3 key derivation over "server/team/game", a newline and the
// secret's 64 digits: the same on every computer of the game.
LanKey secret_of(const tolva_client::Address& game, const cas::Hash32& secret);

class Secret {
 public:
  Secret(tolva_client::Address game, std::filesystem::path folder)
      : game_(std::move(game)), file_(std::move(folder) / "lan-secret") {}

  // Asks the game's server. A secret is kept in the file; a game without
  // one, or a server that refuses this computer (401, 403, 404), removes
  // the file and gives no key; a server out of reach or an answer that
  // makes no sense gives the kept one.
  std::optional<LanKey> ask(const tolva_client::Tolva& client) const;
  // The key of the kept secret, if the file holds one.
  std::optional<LanKey> kept() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  tolva_client::Address game_;
  std::filesystem::path file_;
};

}  // namespace tarnel::ddc::lan
