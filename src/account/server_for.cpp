/*
 * Picks the server by trying sources in a fixed order and stopping at the first that yields an
 * address. Only a named server can fail the call; the folder and the environment give nothing when
 * unusable, and the default closes the chain.
 */
#include "account/server_for.h"

#include <cstdlib>

#include "json/json.h"
#include "ossel/find.h"
#include "ossel/head.h"
#include "platform/file_io.h"
#include "text/text.h"
#include "tolva_client/address.h"

namespace tarnel::account {
namespace {

using tolva_client::Address;

// The head is read loosely here: a folder of a newer format still names its
// server, and a damaged head only means the folder says nothing.
std::optional<std::string> server_of_game_at(const std::filesystem::path& folder) {
  const auto game = ossel::find(folder);
  if (!game) return std::nullopt;
  const auto text = platform::read_file(ossel::head_path(*game));
  if (!text) return std::nullopt;
  const auto head = Json::parse(*text);
  if (!head) return std::nullopt;
  // The head's "game" must be a string holding a full game address, of which only the server part
  // is used.
  const Json* named = head->get("game");
  const std::string* address_text = named ? named->if_string() : nullptr;
  if (address_text == nullptr) return std::nullopt;
  const auto address = Address::parse(*address_text);
  if (!address) return std::nullopt;
  return address->server;
}

std::optional<std::string> server_of_environment() {
  const char* value = std::getenv("TARNEL_TOLVA");
  if (value == nullptr) return std::nullopt;
  return Address::server_of(value);
}

}  // namespace

TarnelResult<std::string> server_for(const std::optional<std::string>& server,
                                     const std::filesystem::path& folder) {
  // A name of nothing but spaces counts as none, so the search goes on to the folder.
  const std::string_view named = server ? text::trim(*server) : std::string_view();
  if (!named.empty()) {
    const std::string candidate = named.find("://") == std::string_view::npos
                                      ? "https://" + std::string(named)
                                      : std::string(named);
    if (auto base = Address::server_of(candidate)) return std::move(*base);
    // Falling through to another server here would sign the person in somewhere they did not name.
    return std::unexpected(TarnelError(std::string(named) + " is not a server's address.")
                               .hint("It looks like " + std::string(tolva_client::kDefaultServer)));
  }
  if (auto of_game = server_of_game_at(folder)) return std::move(*of_game);
  if (auto of_environment = server_of_environment()) return std::move(*of_environment);
  return std::string(tolva_client::kDefaultServer);
}

std::string without_scheme(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  return std::string(address.substr(scheme_end + 3));
}

}  // namespace tarnel::account
