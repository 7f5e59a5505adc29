#include "verbs/versions/bring_back.h"

#include "platform/try.h"
#include "verbs/shared_steps.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs::versions {

TarnelResult<void> bring_back_file(context::Context&, std::string_view path, const cas::FileSpec&) {
  TARNEL_TRY(workspace::safe_path(path));
  return std::unexpected(hosted_not_yet());
}

TarnelResult<bool> has_unsaved_changes(context::Context&, std::string_view) {
  return std::unexpected(hosted_not_yet());
}

}  // namespace tarnel::verbs::versions
