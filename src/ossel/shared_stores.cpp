/*
 * Hands out one shared store per home path from a process-wide map. A single mutex is held from
 * the lookup through the refresh or opening to the insertion, so two callers cannot open the same
 * home twice. Paths are compared as spelled, so two spellings of one folder get two stores.
 */
#include "ossel/shared_stores.h"

#include <map>
#include <mutex>

namespace tarnel::ossel {
namespace {

using workspace::store::Store;

struct Table {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores;
};

Table& table() {
  static Table* const shared = new Table();  // never destroyed: handles may outlive statics
  return *shared;
}

TarnelError unusable_home(const workspace::WorkspaceError& error) {
  return TarnelError("Tarnel's own folder on this computer cannot be used.")
      .details(error.to_string());
}

}  // namespace

TarnelResult<std::shared_ptr<Store>> shared_store(const std::filesystem::path& home) {
  Table& shared = table();
  std::lock_guard hold(shared.mutex);
  auto known = shared.stores.find(home);
  if (known != shared.stores.end() && known->second->refresh()) return known->second;
  auto opened = Store::open_at(home / "cas", true);
  if (!opened) {
    if (opened.error().kind == workspace::WorkspaceErrorKind::Io)
      return std::unexpected(unusable_home(opened.error()));
    return std::unexpected(TarnelError::from(std::move(opened.error())));
  }
  // Reached only after a successful open, so a failed one leaves the earlier entry in place.
  // Holders of a replaced store keep it alive through their own pointer.
  shared.stores[home] = *opened;
  return *opened;
}

}  // namespace tarnel::ossel
