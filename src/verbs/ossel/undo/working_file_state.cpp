#include "verbs/ossel/undo/working_file_state.h"

#include "platform/file_status.h"
#include "platform/try.h"

namespace tarnel::verbs::ossel::undo {

TarnelResult<std::optional<tarnel::ossel::LaidFile>> working_file_state(tarnel::ossel::Ossel& ossel,
                                                                        std::string_view path) {
  // The stamp is taken before the file is read: a change made while it is
  // hashed then leaves a stamp that no longer matches, and is looked at
  // again rather than taken as the stored form.
  const auto status = platform::status_no_follow(ossel.folder() / path);
  if (!status) return std::optional<tarnel::ossel::LaidFile>();
  const std::optional<cas::FileSpec> spec = TARNEL_TRY(ossel.spec_of_file(path));
  if (!spec) return std::optional<tarnel::ossel::LaidFile>();
  return std::optional<tarnel::ossel::LaidFile>(
      tarnel::ossel::LaidFile{*spec, workspace::journal::Stamp::of(*status)});
}

}  // namespace tarnel::verbs::ossel::undo
