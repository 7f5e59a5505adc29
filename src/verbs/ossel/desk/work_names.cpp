/*
 * Turns the text a person gives into a work's name and title, and finds the title of a work
 * already known. A text that is itself a known name is tried first, then the handle joined to the
 * text's slug; when neither is known the result is a new work. The lookups read the folder's own
 * works and those seen on the server, and nothing here adds the new name to either.
 */
#include "verbs/ossel/desk/work_names.h"

#include "text/text.h"
#include "verbs/names.h"

namespace tarnel::verbs::ossel::desk {
namespace {

bool is_known(const Desk& desk, const std::string& name) {
  return desk.local.works.contains(name) || desk.seen.works.contains(name);
}

NewWorkName known_work(Desk& desk, std::string name) {
  // The folder's own title wins; title_of_work, which may have to read a commit, is asked only
  // when that title is absent or empty.
  auto local = desk.local.works.find(name);
  std::string title = local != desk.local.works.end() && !local->second.title.empty()
                          ? local->second.title
                          : title_of_work(desk, name);
  return NewWorkName{std::move(name), std::move(title), std::nullopt, true};
}

std::optional<std::string> teammates_work(const Desk& desk, const std::string& name,
                                          const std::string& slug) {
  // The slash makes the whole slug match: for "map", "kit/map" is found but "kit/big-map" is not.
  const std::string ending = "/" + slug;
  for (const auto& [branch, commit] : desk.seen.works) {
    if (branch.ends_with(ending) && branch != name) return branch;
  }
  return std::nullopt;
}

}  // namespace

TarnelResult<NewWorkName> name_new_work(Desk& desk, std::string_view text,
                                        std::string_view handle) {
  if (looks_like_branch(text) && is_known(desk, std::string(text)))
    return known_work(desk, std::string(text));
  const std::string slug = text::slug(text);
  if (slug.empty())
    return std::unexpected(
        TarnelError("That name has no letters or numbers in it. Try a few plain words."));
  std::string name = std::string(handle) + "/" + slug;
  if (is_known(desk, name)) return known_work(desk, std::move(name));
  std::optional<std::string> teammates = teammates_work(desk, name, slug);
  return NewWorkName{std::move(name), text::capitalize(text::trim(text)), std::move(teammates),
                     false};
}

std::string title_of_work(Desk& desk, std::string_view name) {
  auto branch = desk.seen.works.find(std::string(name));
  if (branch != desk.seen.works.end()) {
    // The title is only a nicety: a commit that cannot be had is no failure.
    auto commit = desk.ossel.commit(branch->second);
    if (commit && !commit->title.empty()) return commit->title;
  }
  return text::humanize(name);
}

}  // namespace tarnel::verbs::ossel::desk
