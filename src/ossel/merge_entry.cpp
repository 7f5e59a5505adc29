/*
 * Wraps each side of a clash as a tree entry, an absent side staying absent, and passes base, mine
 * and theirs in that order to the three-way merge.
 */
#include "ossel/merge_entry.h"

#include "platform/try.h"
#include "tree/merge3.h"

namespace tarnel::ossel {
namespace {

using tree::conflict::EntryValue;

std::optional<EntryValue> entry_of(const std::optional<cas::FileSpec>& side) {
  if (!side) return std::nullopt;
  return EntryValue::file(*side);
}

}  // namespace

TarnelResult<std::optional<EntryValue>> merge_entry_values(const Clash& clash) {
  return TARNEL_TRY(tree::conflict::merge_values(entry_of(clash.base), entry_of(clash.mine),
                                                 entry_of(clash.theirs)));
}

}  // namespace tarnel::ossel
