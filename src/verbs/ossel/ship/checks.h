#pragma once
// The project's checks on exactly the hosted version being shipped: the
// commands run in the game folder, and the inspections read the version
// and main from the store rather than from git. A check that already passed
// on the same inputs (here or on a teammate's computer) is not run again.
// The ship holds no busy lock while they run.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "context/context.h"
#include "ddc/checks/passes.h"
#include "error/error.h"
#include "workspace/journal/journal.h"

namespace tarnel::verbs::ossel::ship {

// The files a check read, with the stamps they had when it began (none for
// a file that was not there).
using InputStamps = std::vector<std::pair<std::filesystem::path, std::optional<workspace::journal::Stamp>>>;

// What a run of the checks leaves to keep once the ship has seen that
// nothing changed while they ran.
class KeptChecks {
 public:
  KeptChecks() = default;
  KeptChecks(std::optional<ddc::checks::Passes> passes, std::map<std::size_t, InputStamps> passed)
      : passes_(std::move(passes)), passed_(std::move(passed)) {}

  // Records the checks that ran and passed, leaving out any whose input
  // files changed since it began.
  void keep() &&;

 private:
  std::optional<ddc::checks::Passes> passes_;
  std::map<std::size_t, InputStamps> passed_;
};

// `head` is the version shipped, `main` what main holds. Refuses when a
// check's tool is missing (unless `unchecked`) or a check failed (kind 3,
// with the end of each failed check's output); warns and goes on when no
// command check ran.
TarnelResult<KeptChecks> run_checks(context::Context& context, const cas::Hash32& head, const cas::Hash32& main,
                                    bool unchecked);

}  // namespace tarnel::verbs::ossel::ship
