/*
 * Reads role names as people type them and writes them back with an article. read_role and
 * role_named clean the text the same way, and differ in the list they check and in what a miss
 * gives: an error or an empty string.
 */
#include "verbs/ossel/team/roles.h"

#include <algorithm>

#include "text/text.h"

namespace tarnel::verbs::ossel::team {
namespace {

// " An Owners " becomes "an owners", then "owners", then "owner". At most one article and one
// final "s" are dropped.
std::string without_article_and_plural(std::string_view text) {
  std::string word = text::lower(text::trim(text));
  for (std::string_view article : {"an ", "a "}) {
    if (word.starts_with(article)) {
      word = std::string(text::trim(std::string_view(word).substr(article.size())));
      break;
    }
  }
  if (word.ends_with('s')) word.pop_back();
  return word;
}

}  // namespace

std::string role_named(std::string_view text) {
  std::string word = without_article_and_plural(text);
  return std::ranges::find(kTeamRoles, word) != kTeamRoles.end() ? word : std::string();
}

TarnelResult<std::string> read_role(std::string_view text, std::span<const std::string_view> allowed) {
  std::string word = without_article_and_plural(text);
  if (std::ranges::find(allowed, word) != allowed.end()) return word;
  // For guests the list reads "maker, player".
  std::string roles;
  for (std::string_view role : allowed) roles += (roles.empty() ? "" : ", ") + std::string(role);
  return std::unexpected(
      TarnelError("\"" + std::string(text::trim(text)) + "\" is not something somebody can be here.")
          .hint("It is one of: " + roles + "."));
}

// Goes by the first letter alone and expects lower case, as in kTeamRoles.
std::string a_role(std::string_view role) {
  const bool vowel = !role.empty() && std::string_view("aeiou").find(role.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(role);
}

}  // namespace tarnel::verbs::ossel::team
