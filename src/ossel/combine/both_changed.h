#pragma once
// The combine step that the tree merge of bringing work in calls for every
// path that both sides changed differently. It reads the clash records of
// the three sides to choose which versions to combine, so that a path that
// was already in clash on a side is redone against the new versions and
// keeps what the user did towards settling it.
//
// One step belongs to one call of Ossel::bring_both_changed and is called
// one path at a time on that call's thread.

#include <map>
#include <optional>
#include <string>

#include "error/error.h"
#include "ossel/combine/side.h"
#include "tree/merge3.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::ossel::combine {

inline constexpr std::string_view kCouldNotCombine = "a file could not be combined";

class CombineBothChanged {
 public:
  CombineBothChanged(Ossel& handle, const Side& base, const Side& mine, const Side& theirs,
                     bool same_work)
      : handle_(handle), base_(base), mine_(mine), theirs_(theirs), same_work_(same_work) {}
  CombineBothChanged(const CombineBothChanged&) = delete;
  CombineBothChanged& operator=(const CombineBothChanged&) = delete;

  // A version for the path, nothing to leave it in clash (its record is
  // then in `records`), or the tree error kCouldNotCombine with the real
  // error left in `failure`.
  tree::TreeResult<std::optional<tree::conflict::Decision>> operator()(
      tree::ByteView path, const std::optional<tree::conflict::EntryValue>& base,
      const std::optional<tree::conflict::EntryValue>& mine,
      const std::optional<tree::conflict::EntryValue>& theirs);

  // The record of every path left in clash, by path.
  std::map<std::string, Clash>& records() { return records_; }
  // The first real error of a combine, when one failed.
  std::optional<TarnelError>& failure() { return failure_; }

 private:
  TarnelResult<std::optional<tree::conflict::Decision>> decide(
      const std::string& path, const std::optional<tree::conflict::EntryValue>& base,
      const std::optional<tree::conflict::EntryValue>& mine,
      const std::optional<tree::conflict::EntryValue>& theirs);

  Ossel& handle_;
  const Side& base_;
  const Side& mine_;
  const Side& theirs_;
  bool same_work_;
  std::map<std::string, Clash> records_;
  std::optional<TarnelError> failure_;
};

}  // namespace tarnel::ossel::combine
