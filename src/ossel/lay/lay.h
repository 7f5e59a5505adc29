#pragma once
// Laying a version into the folder: moving it from the tree its journal
// stands on to another, writing, replacing and removing only the files that
// differ. Work that is not saved is never overwritten, every file goes into
// place in one rename, and the moving record is written before the first
// file changes, so a lay that fails is put back at once and one that is
// cut short is put back by the next opening (recover.h).
//
// Ossel::lay is this with no watch.

#include <span>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "ossel/lay/watch.h"
#include "ossel/ossel.h"

namespace tarnel::ossel {

// On success the journal stands on `root` and is saved without waiting for
// the disk; the moving record stays until the caller's durable save of the
// folder's state clears it. On failure the journal is loaded anew from the
// folder and, when a moving record exists, the folder is rolled back before
// the error is returned (the roll back's own error when that fails).
TarnelResult<void> lay_watched(Ossel& ossel, Journal& journal, const cas::Hash32& root,
                               std::span<const Clash> clashes, const FetchProgress& progress,
                               const LayWatch& watch);

}  // namespace tarnel::ossel
