#include "verbs/ossel/ship/checks.h"

#include <optional>
#include <string>

#include "platform/try.h"
#include "verbs/ossel/ship/version_files.h"
#include "verbs/ship_checks.h"

namespace tarnel::verbs::ossel::ship {

TarnelResult<void> run_checks(context::Context& context, const cas::Hash32& head, const cas::Hash32& main,
                              bool unchecked) {
  tarnel::ossel::Ossel& handle = *context.ossel;
  project::InspectSource source{&context.git, head.to_hex(), main.to_hex(), {}};
  source.files_of = [&handle](std::string_view version, bool guids) {
    return version_files(handle, version, guids);
  };
  auto no_kept_pass = [](std::size_t) -> std::optional<std::string> { return std::nullopt; };
  JudgedChecks judged = TARNEL_TRY(judge_checks(context, source, no_kept_pass, unchecked));
  if (judged.refusal) return std::unexpected(std::move(*judged.refusal));
  return {};
}

}  // namespace tarnel::verbs::ossel::ship
