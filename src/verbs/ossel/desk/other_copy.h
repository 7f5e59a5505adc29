#pragma once
// Bringing in the other copy of a work: the work as the server holds it,
// saved from another computer or by another process on this one. Where
// this folder is behind that copy it is laid forward; where both went on,
// the two are combined into a combine commit of the work.

#include <string_view>

#include "cas/hash32.h"
#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk {

// Whether the folder's work changed. Marks the server's copy as sent when
// this folder already holds it.
TarnelResult<bool> bring_in_other_copy(Desk& desk, std::string_view name);

// Combines the folder's tip with `theirs` since `base`, records the result
// as the work's head with `record_base` as its base and `message`, lays it
// and saves the folder's state.
TarnelResult<void> combine_into_work(Desk& desk, std::string_view name, const cas::Hash32& base,
                                     const cas::Hash32& theirs, const cas::Hash32& record_base,
                                     std::string_view message);

}  // namespace tarnel::verbs::ossel::desk
