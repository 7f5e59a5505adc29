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
#include <optional>
#include <string_view>

#include "error/error.h"
#include "git/git.h"
#include "process/alongside.h"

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

  // Begins `lines` as one transaction without waiting: git locks and checks
  // its refs while the caller goes on, and no ref moves until finish. A
  // begun transaction is ended by finish or drop before anything else is
  // applied; ending the run drops it too.
  void begin(std::string_view lines);
  // Commits the begun transaction, refused or committed as apply would
  // have it.
  TarnelResult<void> finish();
  // Drops the begun transaction, leaving its refs as they were and free.
  TarnelResult<void> drop();

 private:
  class Run;
  TarnelResult<void> ended_refused(std::expected<bool, std::error_code> answered);
  // Waits until the begun transaction is handed over; false when git went
  // first.
  bool sent();

  Git git_;
  std::unique_ptr<Run> run_;
  std::string begun_;
  std::optional<process::Alongside<bool>> sending_;
};

}  // namespace tarnel::git
