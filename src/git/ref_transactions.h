#pragma once
// Several ref transactions through one "git update-ref --stdin" run. Work
// that changes refs in steps (after each of several pushes, say) keeps its
// order and its all-or-nothing steps, and starts one git process instead of
// one per step.
//
// Each apply is a transaction of its own, committed or refused as a whole
// by the time apply returns; between transactions nothing is held. When the
// process ends mid-transaction (this one killed, say), git drops that
// transaction. One object serves one thread; the run ends with the object.

#include <memory>
#include <string_view>

#include "error/error.h"
#include "git/git.h"

namespace tarnel::git {

class RefTransactions {
 public:
  explicit RefTransactions(Git git);
  RefTransactions(const RefTransactions&) = delete;
  RefTransactions& operator=(const RefTransactions&) = delete;
  ~RefTransactions();

  // Applies `lines` ("update <ref> <new>", "delete <ref>" and the other
  // commands of "git update-ref --stdin", each ended by a line feed) as one
  // transaction. A refusal is the error git's one-off run would give, and
  // ends the run; the next call starts another.
  TarnelResult<void> apply(std::string_view lines);

 private:
  class Run;
  Git git_;
  std::unique_ptr<Run> run_;
};

}  // namespace tarnel::git
