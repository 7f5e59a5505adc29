#pragma once
// Retiring a work that main already holds whole (its saves were taken back,
// or a teammate shipped the same): its backup on the server goes, and the
// folder marks it shipped at main, so that nothing is left to ship.

#include <string_view>

#include "cas/hash32.h"
#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::ship {

// `main` is the work's base, `head` its head. A backup the server names at
// another commit than `head` holds saves from another folder: then nothing
// changes at all, here or on the server. So too when the server refuses or
// cannot be reached while the backup is removed.
TarnelResult<void> retire_work(desk::Desk& desk, std::string_view name, const cas::Hash32& main,
                               const cas::Hash32& head);

}  // namespace tarnel::verbs::ossel::ship
