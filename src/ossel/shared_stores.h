#pragma once
// The process's table of per-user stores, one per home folder, so that the
// handles of one process share a store instead of each opening and
// indexing it again. Created on first use; an entry is only ever replaced.

#include <filesystem>
#include <memory>

#include "error/error.h"
#include "workspace/store/store.h"

namespace tarnel::ossel {

// The store of `home` (its folder "cas"), opened durably on first use and
// refreshed on every later one, so that what other processes wrote is
// seen. A store whose refresh fails is opened afresh. Two callers at once
// wait for each other.
TarnelResult<std::shared_ptr<workspace::store::Store>> shared_store(
    const std::filesystem::path& home);

}  // namespace tarnel::ossel
