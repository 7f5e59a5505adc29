#include "verbs/ossel/migrate/unmovable_names.h"

#include "context/shell_words.h"
#include "platform/try.h"
#include "text/text.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

constexpr std::size_t kNamesShown = 6;

}  // namespace

TarnelResult<std::vector<std::string>> unmovable_names(const context::Context& context,
                                                       const std::string& tip) {
  const git::Output listed =
      TARNEL_TRY(context.git.run({"ls-tree", "-r", "-z", "--name-only", "--full-tree", tip}));
  if (!listed.ok)
    return std::unexpected(
        TarnelError("The game's history could not be read.").details(listed.complaint()));
  std::vector<std::string> names;
  for (std::string_view name : text::split(listed.stdout_text, '\0')) {
    if (!name.empty() && !workspace::is_game_path(name)) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> unmovable_lines(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::vector<std::string> shown;
  for (const std::string& name : names) shown.push_back(text::utf8_lossy(name));
  const bool one = names.size() == 1;
  return {std::string("! ") + (one ? "This file does" : "These files do") +
              " not move, since no file of a game can have " +
              (one ? "its name: " : "their names: ") + text::file_list(shown, kNamesShown),
          std::string("  To bring ") + (one ? "it" : "them") + " along, rename " +
              (one ? "it" : "each") + " in git before the move, such as: git mv " +
              context::shell_word(shown.front()) + " <new name>, then save."};
}

}  // namespace tarnel::verbs::ossel::migrate
