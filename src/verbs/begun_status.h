#pragma once
// git's status of the folder begun ahead of the step that reads it, so that
// the questions asked before that step run side by side with it.
//
// git's status may refresh the index while it runs, so a begun status is
// taken (or dropped) before anything writes the index or the folder; and it
// tells the folder as it was when begun, so a step that changed the folder
// since asks git again instead. Move-only; used from one thread.

#include <optional>
#include <vector>

#include "error/error.h"
#include "git/git.h"
#include "git/records.h"
#include "process/alongside.h"

namespace tarnel::verbs {

class BegunStatus {
 public:
  BegunStatus() = default;  // nothing begun: taking asks git
  static BegunStatus begin(const git::Git& git);

  BegunStatus(BegunStatus&& other) noexcept;
  BegunStatus& operator=(BegunStatus&& other) noexcept;

  bool begun() const { return run_.has_value(); }
  // The status begun, the first time; afterwards, or when none was begun,
  // git is asked now.
  TarnelResult<std::vector<git::StatusEntry>> take(const git::Git& git);
  // Waits for a status begun to end and forgets its answer.
  void drop() { run_.reset(); }

 private:
  using Run = process::Alongside<TarnelResult<std::vector<git::StatusEntry>>>;
  std::optional<Run> run_;
};

}  // namespace tarnel::verbs
