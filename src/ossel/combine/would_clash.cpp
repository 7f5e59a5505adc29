/*
 * Answers whether three versions of a path would clash by running the real combination and keeping
 * only which outcome it gave. A failure is passed on, not counted as a clash.
 */
#include "ossel/combine/combine_entry.h"
#include "ossel/ossel.h"
#include "platform/try.h"

namespace tarnel::ossel {

TarnelResult<bool> Ossel::would_clash(std::string_view path, const std::optional<cas::FileSpec>& base,
                                      const std::optional<cas::FileSpec>& mine,
                                      const std::optional<cas::FileSpec>& theirs) {
  auto combined = TARNEL_TRY(combine::combine_entry(*this, path, base, mine, theirs));
  return std::holds_alternative<combine::combination::Clashed>(combined);
}

}  // namespace tarnel::ossel
