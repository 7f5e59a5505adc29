/*
 * Takes what the memo already knows, asks one cat-file run for the remaining names and teaches the
 * memo the answers, misses included, so that a repeat needs no run.
 */
#include "git/named_objects.h"

#include "git/memo.h"
#include "git/object_id.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::git {

TarnelResult<std::vector<std::optional<std::string>>> named_objects(const Git& git,
                                                                    const std::vector<std::string>& names) {
  std::vector<std::optional<std::string>> found(names.size());
  RunOptions options;
  options.input.emplace();
  std::vector<std::size_t> batched;
  Memo* memo = git.memo();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto known = memo ? memo->object(names[i]) : std::nullopt) {
      // The known answer may itself be empty, for a name that names nothing; that settles the name
      // too.
      found[i] = std::move(*known);
    } else if (names[i].find('\n') != std::string::npos) {
      found[i] = TARNEL_TRY(git.try_some({"rev-parse", "-q", "--verify", names[i]}));
    } else {
      *options.input += names[i] + "\n";
      batched.push_back(i);
    }
  }
  if (batched.empty()) return found;
  std::string answer = TARNEL_TRY(git.out_with({"cat-file", "--batch-check=%(objectname)"}, options));
  // One line a name, in order: its id, or the name and why it names nothing.
  std::vector<std::string_view> lines = text::split(answer, '\n');
  for (std::size_t at = 0; at < batched.size() && at < lines.size(); ++at) {
    if (is_object_id(lines[at])) found[batched[at]] = std::string(lines[at]);
    if (memo) memo->learn(names[batched[at]], found[batched[at]]);
  }
  return found;
}

}  // namespace tarnel::git
