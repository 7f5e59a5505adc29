#pragma once
// The account as the views show it, and signing this computer in with a
// code typed elsewhere, and out again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/server/problems.h"
#include "tolva_client/server.h"

namespace tarnel::app::server {

struct Team {
  std::string name;
  std::string role;
};

struct Computer {
  std::string id;
  std::string name;
  std::uint64_t last_used = 0;
  bool this_one = false;  // the session this computer asked with
};

struct Account {
  std::string server;
  tolva_client::Person who;
  std::vector<Team> teams;
  std::vector<Computer> computers;

  // The teams whose role is exactly "owner", in order.
  std::vector<std::string> owned() const;
};

// One poll of a sign-in with a code.
enum class Typed { Pending, SlowDown, SignedIn };

Or<tolva_client::Device> begin_code(std::string_view server);
// A server that cannot be reached or is busy is no failure here: the poll
// answers Pending and the view polls again.
Or<Typed> look_for_code(std::string_view server, const tolva_client::Device& device);
// Ends one session of the account, this computer's or another's.
Or<void> sign_out_of(std::string_view server, std::string_view session);
// The lines the core said.
Or<std::vector<std::string>> sign_out(const std::optional<std::string>& server, bool everywhere);
// Nothing when this computer is not signed in there, or the server no
// longer takes its session (which is then forgotten).
Or<std::optional<Account>> account(std::string_view server);

}  // namespace tarnel::app::server
