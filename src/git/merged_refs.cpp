#include "git/merged_refs.h"

#include <algorithm>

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
  return held;
}

}  // namespace tarnel::git
