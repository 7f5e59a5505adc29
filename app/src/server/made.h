#pragma once
// Making a game on the hosted backend: a new folder (`create`) or one that
// already holds the work (`adopt`). A failure takes back only what the call
// itself wrote, so files the person put there stay.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/server/problems.h"
#include "engine/engine.h"
#include "tolva_client/address.h"

namespace tarnel::app::server {

struct Made {
  std::filesystem::path folder;
  tolva_client::Address address;
  std::uint64_t files = 0;  // in the first version
  // As the core's join reports them, for its "joined" words.
  std::optional<bool> made_team;
  bool began = false;
};

// Nothing when no game of that name has a version yet.
Or<void> must_be_free(const tolva_client::Address& address);

Or<Made> create(const std::filesystem::path& folder, std::string_view name, const tolva_client::Address& address,
                std::optional<Engine> engine);
// `shared`: files the person agreed to share although they look private.
Or<Made> adopt(const std::filesystem::path& folder, const tolva_client::Address& address,
               std::optional<Engine> engine, const std::vector<std::string>& shared);

// "server/team/game": the link a join of the address reads.
std::string link_of(const tolva_client::Address& address);

}  // namespace tarnel::app::server
