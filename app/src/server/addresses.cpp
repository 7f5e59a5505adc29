/*
 * Settles which server to talk to for a folder, and builds game addresses and web addresses out of
 * names, answering none where a name or label does not pass its check.
 */
#include "app/server/addresses.h"

#include "account/server_for.h"
#include "ossel/find.h"
#include "release/build_files.h"
#include "release/plain_name.h"
#include "text/text.h"
#include "tolva_client/keys.h"

namespace tarnel::app::server {

namespace fs = std::filesystem;

fs::path temporary_folder() {
  std::error_code unknown;
  fs::path folder = fs::temp_directory_path(unknown);
  return unknown ? fs::path("/tmp") : folder;
}

std::string named(const std::optional<fs::path>& folder) {
  auto served = account::server_for(std::nullopt, folder.value_or(temporary_folder()));
  const std::string first = served ? *served : std::string(tolva_client::kDefaultServer);
  if (folder && ossel::find(*folder)) return first;
  const auto keys = tolva_client::Keys::load();
  if (keys.session_at(first)) return first;
  // Reached only when ossel::find has nothing for the folder and no session is kept at the first
  // choice. A single session elsewhere then decides; with two or more there is no telling which is
  // meant, so the first choice stands.
  if (keys.sessions.size() == 1) return keys.sessions.begin()->first;
  return first;
}

std::optional<tolva_client::Address> address(std::string_view server, std::string_view team, std::string_view game) {
  using tolva_client::kMaxGameNameLen;
  if (!release::is_plain_name(team, kMaxGameNameLen) || !release::is_plain_name(game, kMaxGameNameLen)) {
    return std::nullopt;
  }
  return tolva_client::Address{
      .server = std::string(server), .org = std::string(team), .game = std::string(game), .key = std::nullopt};
}

std::optional<std::string> name_in_address(std::string_view name) {
  std::string slug = text::slug(name);
  // Cut before the dashes are trimmed, since the cut itself can leave one at the end. A name with
  // nothing left fails the check below and gives none.
  if (slug.size() > tolva_client::kMaxGameNameLen) slug.resize(tolva_client::kMaxGameNameLen);
  std::string_view cut = slug;
  while (cut.starts_with('-')) cut.remove_prefix(1);
  while (cut.ends_with('-')) cut.remove_suffix(1);
  if (!release::is_plain_name(cut, tolva_client::kMaxGameNameLen)) return std::nullopt;
  return std::string(cut);
}

// Only games on the default server have one; for another server the answer is none, whatever the
// names.
std::optional<std::string> web_address(const tolva_client::Address& address, std::string_view channel) {
  if (address.server != tolva_client::kDefaultServer) return std::nullopt;
  auto label = release::address_label(channel, address.org, address.game);
  if (!label) return std::nullopt;
  return "https://" + *label + "." + std::string(kWebDomain);
}

std::string host(std::string_view text) { return std::string(tolva_client::host_of(text)); }

}  // namespace tarnel::app::server
