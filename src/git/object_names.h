#pragma once
// ObjectNames: what names name, asked of one long-lived
// "git cat-file --batch-check" as the names become known. An operation that
// learns what to ask bit by bit (refs first, then a file in each, then a file
// where each left main) would otherwise start a git for each bit; this one
// starts when the operation does, so its start overlaps the operation's
// first other runs, and answers each bit in one round trip.
//
// Movable, not copyable; used from one thread. Dropping it closes git's
// input, which ends git, and waits for it.

#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "git/child_ends.h"
#include "git/git.h"

namespace tarnel::git {

class ObjectNames {
 public:
  // Starts git in the handle's folder with its settings.
  static TarnelResult<ObjectNames> start(const Git& git);

  // The answers named_objects gives for `names`, and kept in the handle's
  // memo alike; a git that stops answering is an error.
  TarnelResult<std::vector<std::optional<std::string>>> ask(const std::vector<std::string>& names);

 private:
  ObjectNames(const Git& git, BatchChild child);
  // Asks for names[from, to) in one write and reads their answers.
  TarnelResult<void> ask_run(const std::vector<std::string>& names, const std::vector<std::size_t>& batched,
                             std::size_t from, std::size_t to, std::vector<std::optional<std::string>>& found);
  TarnelResult<std::string> read_line();

  Git git_;
  BatchChild child_;
  std::string buffer_;     // read from git, not yet taken
  std::size_t taken_ = 0;  // the bytes of buffer_ already taken
};

}  // namespace tarnel::git
