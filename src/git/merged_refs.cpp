#include "git/merged_refs.h"

#include <algorithm>

#include "git/memo.h"
#include "platform/try.h"

namespace tarnel::git {

TarnelResult<std::vector<std::string>> refs_merged_into(const Git& git, const std::vector<std::string>& refs,
                                                        std::string_view commit) {
  std::vector<std::string> held;
  // Without patterns every ref would be listed.
  if (refs.empty()) return held;
  Args args = {"for-each-ref", "--merged=" + std::string(commit), "--format=%(refname)"};
  args.insert(args.end(), refs.begin(), refs.end());
  // A pattern also matches the refs below it ("main" matches "main/x"), so
  // only the names asked about count.
  for (std::string& ref : TARNEL_TRY(git.lines(args))) {
    if (std::ranges::find(refs, ref) != refs.end()) held.push_back(std::move(ref));
  }
  note_merged(git, refs, commit, held);
  return held;
}

void note_merged(const Git& git, const std::vector<std::string>& refs, std::string_view commit,
                 const std::vector<std::string>& held) {
  // What each ref's commit is to `commit` holds for good, so later
  // questions of ancestry between the same commits need no run.
  Memo* kept = git.memo();
  if (!kept) return;
  auto commit_id = kept->commit_id(commit);
  if (!commit_id) return;
  for (const std::string& ref : refs) {
    if (auto ref_id = kept->commit_id(ref)) kept->learn_holds(*commit_id, *ref_id, std::ranges::find(held, ref) != held.end());
  }
}

}  // namespace tarnel::git
