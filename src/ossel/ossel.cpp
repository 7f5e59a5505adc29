/*
 * Opens the handle and gives out what it reaches the game through: the shared store from the
 * start, the unsynced store and the server client on first request, both then kept. Once
 * note_unreachable sets the offline flag, server() gives null even if a client was already made,
 * and need_server() turns that null into an error.
 */
#include "ossel/ossel.h"

#include "ossel/head.h"
#include "ossel/shared_stores.h"
#include "platform/try.h"
#include "tolva_client/keys.h"

namespace tarnel::ossel {

Ossel::Ossel(std::filesystem::path folder, Address game, std::shared_ptr<Store> store)
    : folder_(std::move(folder)), game_(std::move(game)), store_(std::move(store)) {
  // The key is dropped here so that game() cannot hand it out; tolva() looks it up in this
  // computer's keys instead.
  game_.key.reset();
}

Ossel::Ossel(Ossel&&) noexcept = default;
Ossel& Ossel::operator=(Ossel&&) noexcept = default;
Ossel::~Ossel() = default;

TarnelResult<Ossel> Ossel::open(const std::filesystem::path& folder) {
  Address game = TARNEL_TRY(read_head(folder));
  return open_shared_store(folder, game);
}

TarnelResult<Ossel> Ossel::open_shared_store(const std::filesystem::path& folder,
                                             const Address& game) {
  auto home = workspace::store::tarnel_home();
  if (!home)
    return std::unexpected(
        TarnelError("This computer does not say where a person's own folder is."));
  std::shared_ptr<Store> store = TARNEL_TRY(shared_store(*home));
  return Ossel(folder, game, std::move(store));
}

TarnelResult<std::shared_ptr<Store>> Ossel::quick() {
  // Assigned only on success, so a failed open is tried again at the next call.
  if (!quick_) quick_ = TARNEL_TRY(Store::open_without_sync(store_->root()));
  return quick_;
}

TarnelResult<std::shared_ptr<const Tolva>> Ossel::tolva() const {
  std::optional<std::string> key = tolva_client::Keys::load().key(game_);
  if (!key) {
    return std::unexpected(
        TarnelError("This computer is not signed in, and has no key to this game.")
            .hint("A person signs this computer in with: tarnel login")
            .kind(ErrorKind::SignIn));
  }
  return std::make_shared<const Tolva>(game_, std::move(*key));
}

TarnelResult<std::shared_ptr<const Tolva>> Ossel::server() {
  // Null here is a success, not an error: callers that can work offline must test the pointer
  // before using it.
  if (offline_) return std::shared_ptr<const Tolva>();
  if (!client_) client_ = TARNEL_TRY(tolva());
  return client_;
}

TarnelResult<std::shared_ptr<const Tolva>> Ossel::need_server() {
  std::shared_ptr<const Tolva> client = TARNEL_TRY(server());
  if (!client) return std::unexpected(tolva_client::offline_error());
  return client;
}

bool Ossel::note_unreachable(const tolva_client::TolvaError& error) {
  if (!tolva_error_is_unreachable(error)) return false;
  offline_ = true;
  return true;
}

bool tolva_error_is_unreachable(const tolva_client::TolvaError& error) {
  return tolva_client::is_retryable_status(error);
}

}  // namespace tarnel::ossel
