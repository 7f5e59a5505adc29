/*
 * Turns the secret the game's server gives, or the one kept from an earlier answer, into the LAN
 * key. A key is derived afresh on each call; the file holds the secret alone and serves when the
 * server gives no clear answer.
 */
#include "ddc/lan/secret.h"

#include "cas/blake3.h"
#include "platform/file_io.h"
#include "tolva_client/tolva.h"
#include "workspace/atomic_write.h"

namespace tarnel::ddc::lan {
namespace {

constexpr std::string_view kKeyContext = "tarnel.ossel.ddc.lan.key.v1";

std::optional<cas::Hash32> read_secret(const std::filesystem::path& file) {
  auto kept = platform::read_file(file);
  if (!kept) return std::nullopt;
  std::string_view text = *kept;
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  // Trims both ends: in "  ab\n" the first kept character is at 2 and the last at 3, so 3 - 2 + 1
  // = 2 characters remain.
  text = text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
  return cas::Hash32::from_hex(text);
}

// Failures are passed over, since ask derives its key from the answer and not from this file.
void keep_secret(const std::filesystem::path& file, const cas::Hash32& secret) {
  if (read_secret(file) == secret) return;
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return;
  (void)workspace::write_file_atomically(file, secret.to_hex() + "\n", false, 0600);
}

}  // namespace

LanKey secret_of(const tolva_client::Address& game, const cas::Hash32& secret) {
  const std::string text = game.server + "/" + game.org + "/" + game.game + "\n" + secret.to_hex();
  const cas::Hash32 key = cas::blake3::domain_hash(
      kKeyContext, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return key.bytes;
}

std::optional<LanKey> Secret::ask(const tolva_client::Tolva& client) const {
  auto answer = client.lan_secret();
  if (answer && *answer) {
    keep_secret(file_, **answer);
    return secret_of(game_, **answer);
  }
  const bool refused = !answer && answer.error().kind == tolva_client::TolvaErrorKind::Server &&
                       (answer.error().status == 401 || answer.error().status == 403 || answer.error().status == 404);
  // A true `answer` here means a reply without a secret, as one with a secret has already
  // returned.
  if (answer || refused) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    return std::nullopt;
  }
  return kept();
}

std::optional<LanKey> Secret::kept() const {
  auto secret = read_secret(file_);
  if (!secret) return std::nullopt;
  return secret_of(game_, *secret);
}

}  // namespace tarnel::ddc::lan
