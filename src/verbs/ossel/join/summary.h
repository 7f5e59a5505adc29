#pragma once
// What joining or beginning a game in a folder came to, and the lines that
// tell a person.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tolva_client/address.h"
#include "tolva_client/server.h"

namespace tarnel::verbs::ossel::join {

struct JoinSummary {
  std::filesystem::path folder;  // absolute
  // The invitation this join used.
  std::optional<tolva_client::Redeemed> redeemed;
  // Joining: the entries of main's tree; beginning: the files stored.
  std::uint64_t files = 0;
  // Present when this call made the game: whether the team was made too.
  std::optional<bool> made;
  bool began = false;
  // Joining went on where an earlier join of the same game was cut short.
  bool carried_on = false;
};

std::vector<std::string> say_joined(const JoinSummary& summary,
                                    const tolva_client::Address& address);

}  // namespace tarnel::verbs::ossel::join
