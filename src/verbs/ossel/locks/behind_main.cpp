#include "verbs/ossel/locks/behind_main.h"

#include <algorithm>

#include "cas/types.h"
#include "platform/try.h"

namespace tarnel::verbs::ossel::locks {

TarnelResult<std::vector<std::string>> behind_main(desk::Desk& desk, std::string_view work,
                                                   const std::vector<std::string>& targets) {
  const desk::Work* record = TARNEL_TRY(desk.work_named(work));
  if (record->base == desk.local.main || targets.empty()) return std::vector<std::string>();
  const cas::Hash32 base = TARNEL_TRY(desk.ossel.tree_root_of(record->base));
  const cas::Hash32 main = TARNEL_TRY(desk.ossel.tree_root_of(desk.local.main));
  std::vector<tarnel::ossel::Difference> differ = TARNEL_TRY(desk.ossel.differences(base, main));
  std::vector<std::string> behind;
  for (const std::string& target : targets) {
    if (std::ranges::any_of(differ, [&](const tarnel::ossel::Difference& difference) {
          return cas::lock_targets_overlap(target, difference.path);
        })) {
      behind.push_back(target);
    }
  }
  return behind;
}

}  // namespace tarnel::verbs::ossel::locks
