#include "verbs/ossel/locks/behind_main.h"

#include <algorithm>

#include "cas/types.h"
#include "platform/try.h"

namespace tarnel::verbs::ossel::locks {

TarnelResult<std::vector<std::string>> behind_main(desk::Desk& desk, std::string_view work,
                                                   const std::vector<std::string>& targets) {
  const tarnel::ossel::Work* record = TARNEL_TRY(desk.work_named(work));
  if (record->base == desk.local.main || targets.empty()) return std::vector<std::string>{};
  const cas::Hash32 base_root = TARNEL_TRY(desk.ossel.tree_root_of(record->base));
  const cas::Hash32 main_root = TARNEL_TRY(desk.ossel.tree_root_of(desk.local.main));
  const std::vector<tarnel::ossel::Difference> moved = TARNEL_TRY(desk.ossel.differences(base_root, main_root));
  std::vector<std::string> behind;
  for (const std::string& target : targets) {
    const bool touched = std::ranges::any_of(moved, [&](const tarnel::ossel::Difference& difference) {
      return cas::lock_targets_overlap(target, difference.path);
    });
    if (touched) behind.push_back(target);
  }
  return behind;
}

}  // namespace tarnel::verbs::ossel::locks
