/*
 * Turns a set of unsavable paths into one sentence for the person, worded for one file or several,
 * ending in a sample rename command for the first of them.
 */
#include "verbs/ossel/desk/unnamable.h"

#include <vector>

#include "context/shell_words.h"
#include "text/text.h"

namespace tarnel::verbs::ossel::desk {
namespace {

constexpr std::size_t kNamesShown = 6;

}  // namespace

std::string unnamable_line(const std::set<std::string>& paths) {
  // Besides giving no line for no files, this guards `shown.front()` below, which needs at least
  // one path.
  if (paths.empty()) return {};
  std::vector<std::string> shown;
  for (const std::string& path : paths) shown.push_back(text::utf8_lossy(path));
  const bool one = paths.size() == 1;
  return std::string(one ? "Not saved, since no file of a game can have its name: "
                         : "Not saved, since no file of a game can have their names: ") +
         text::file_list(shown, kNamesShown) + ". To keep " + (one ? "it" : "them") + ", rename " +
         (one ? "it" : "each") + ", such as: mv " + context::shell_word(shown.front()) +
         " <new name>";
}

}  // namespace tarnel::verbs::ossel::desk
