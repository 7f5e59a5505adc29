/*
 * Fetches what the views show and turns core errors into `Problem` values. Team calls go straight
 * to a game's address, version calls and the hosted folder's own work run on a short-lived window
 * context, and the scene listing and zero-byte check read the disk themselves. `unsaved_now` and
 * `unsaved_among` hand over to each other: the first answers for hosted folders, the second for
 * git folders, and `on_ossel` decides between them.
 */
#include "app/work/views.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "app/games/games.h"
#include "git/git.h"
#include "ossel/find.h"
#include "ossel/head.h"
#include "ossel/ossel.h"
#include "app/work/queries.h"
#include "verbs/ossel/desk/desk.h"
#include "platform/file_io.h"
#include "scene/entry.h"
#include "scene/graph/part_path.h"
#include "scene/kind.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "verbs/versions/history.h"

namespace tarnel::app::work {

namespace {

namespace fs = std::filesystem;
namespace team = verbs::ossel::team;

template <class T>
Or<T> given(TarnelResult<T> result) {
  if (!result) return std::unexpected(Problem::from(result.error()));
  return std::move(*result);
}

// Needed beside the template because a void result has no value to move out.
Or<void> given(const TarnelResult<void>& result) {
  if (!result) return std::unexpected(Problem::from(result.error()));
  return {};
}

// Runs one core operation on a window-mode context for the folder; what it
// says is not shown.
template <class Operation>
auto on_context(const fs::path& folder, Operation operation) -> Or<typename decltype(operation(
    std::declval<context::Context&>()))::value_type> {
  // The context lives only as long as this call, so what the operation returns must not point into
  // it.
  auto said = std::make_shared<std::vector<std::string>>();
  auto ctx = window_context(folder, said);
  if (!ctx) return std::unexpected(Problem::from(ctx.error()));
  return given(operation(*ctx));
}

Problem plain(std::string message) {
  Problem problem;
  problem.message = std::move(message);
  return problem;
}

// Folders the engines and tools make again by themselves.
constexpr std::string_view kPassedOver[] = {
    ".git", ".tarnel", ".godot", ".import", "Library", "Temp", "Obj",
    "Logs", "Intermediate", "DerivedDataCache", "Saved", "target", "node_modules",
};
// One budget for the whole walk, not one per folder: it is passed by reference through the
// recursion.
constexpr std::size_t kSceneWalkBudget = 25000;
constexpr std::size_t kWholeSniffBytes = 8000;

void walk_scenes(const fs::path& root, const fs::path& folder, std::size_t& budget, std::vector<std::string>& found) {
  std::error_code error;
  // The error belongs to this folder alone. One that cannot be opened or read further ends its own
  // loop, and the caller goes on with its next entry.
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (budget == 0) return;
    // Paid before the filters, so entries that are passed over count too. The budget bounds the
    // work done, not the number of scenes found.
    --budget;
    const std::string name = entries->path().filename().native();
    if (!text::is_utf8(name) || name.starts_with('.')) continue;
    if (std::find(std::begin(kPassedOver), std::end(kPassedOver), name) != std::end(kPassedOver)) continue;
    std::error_code typed;
    // The link itself is typed, not its target. A link is then neither folder nor regular file and
    // is passed over, so a link back to a parent cannot send the walk in circles.
    const fs::file_status status = entries->symlink_status(typed);
    if (typed) continue;
    if (fs::is_directory(status)) {
      walk_scenes(root, entries->path(), budget, found);
    } else if (fs::is_regular_file(status)) {
      std::string relative = entries->path().lexically_relative(root).generic_string();
      if (scene::kind_of(relative) != 0) found.push_back(std::move(relative));
    }
  }
}

}  // namespace

Or<tolva_client::Team> roster(const tolva_client::Address& address) { return given(team::roster(address)); }

Or<team::Invitation> invite(const tolva_client::Address& address, std::string_view role) {
  return given(team::invite(address, team::InviteArgs{.role = std::string(role), .email = std::nullopt, .guest = false}));
}

Or<void> set_role(const tolva_client::Address& address, const tolva_client::Member& member, std::string_view role) {
  return given(team::set_role(address, member, role));
}

Or<void> take_out(const tolva_client::Address& address, const tolva_client::Member& member) {
  return given(team::remove(address, member));
}

Or<void> take_back_invitation(const tolva_client::Address& address, std::string_view invitation) {
  return given(team::cancel(address, invitation));
}

std::string me() { return tolva_client::Keys::load().id; }

std::shared_ptr<const tolva_client::Tolva> tolva(const fs::path& folder) {
  const auto found = ossel::find(games::whole(folder));
  if (!found) return nullptr;
  auto opened = ossel::Ossel::open(*found);
  if (!opened) return nullptr;
  auto client = opened->tolva();
  if (!client) return nullptr;
  return *client;
}

std::optional<tolva_client::Address> game_address(const fs::path& folder) {
  const auto found = ossel::find(games::whole(folder));
  if (!found) return std::nullopt;
  auto named = ossel::read_head(*found);
  if (!named) return std::nullopt;
  return std::move(*named);
}

Or<verbs::versions::Compared> compare(const fs::path& folder, std::string_view path,
                                      const verbs::versions::Side& first, const verbs::versions::Side& second) {
  return on_context(folder, [&](context::Context& ctx) { return verbs::versions::compare(ctx, path, first, second); });
}

Or<verbs::versions::History> history(const fs::path& folder, std::string_view path) {
  return on_context(folder, [&](context::Context& ctx) { return verbs::versions::history(ctx, path); });
}

Or<std::vector<verbs::versions::Changed>> compare_work(const fs::path& folder) {
  return on_context(folder, [](context::Context& ctx) { return verbs::versions::compare_my_work(ctx); });
}

Or<std::vector<SceneObject>> scene_objects(const fs::path& folder, std::string_view path) {
  const std::string named(path);
  const std::uint8_t kind = scene::kind_of(path);
  // Zero is the answer for a path that is no scene; `walk_scenes` and `is_whole` rely on the same
  // rule.
  if (kind == 0) return std::unexpected(plain(named + " is not a scene file."));
  const fs::path file = folder / path;
  std::error_code looked;
  const auto size = fs::file_size(file, looked);
  if (looked) return std::unexpected(plain("Could not read " + named + ": " + looked.message()));
  // Checked from the size on disk before the file is read, so an oversized scene is never loaded.
  // The limit is 64 * 1,048,576 = 67,108,864 bytes, and a file of exactly that size is still
  // listed.
  if (size > kMaxListedScene) return std::unexpected(plain(named + " is too large to list its parts."));
  auto bytes = platform::read_file(file);
  if (!bytes) return std::unexpected(plain("Could not read " + named + ": " + bytes.error().message()));
  // Borrows the memory of `bytes`, which therefore has to stay untouched while the graph is read.
  const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto graph = scene::read_graph(kind, content);
  if (!graph) return std::unexpected(plain(graph.error().to_string()));
  std::vector<SceneObject> objects;
  for (const auto* entity : graph->in_order()) {
    std::string part = scene::graph::path_of(*graph, entity->id);
    // An entity without a path cannot be named by a hold, so it is left out of the list.
    if (part.empty()) continue;
    SceneObject object{.path = std::move(part), .class_name = entity->class_name, .props = {}};
    // Only the names of the properties are kept; their values are not.
    for (const auto& [name, value] : entity->props) object.props.push_back(name);
    objects.push_back(std::move(object));
  }
  return objects;
}

std::vector<std::string> scene_files(const fs::path& folder) {
  std::vector<std::string> found;
  std::size_t budget = kSceneWalkBudget;
  walk_scenes(folder, folder, budget, found);
  // Directory order is unspecified, so sorting makes the list steady. It cannot steady which files
  // are found once the budget runs out, as that still follows the order of the disk.
  std::sort(found.begin(), found.end());
  return found;
}

bool is_whole(const fs::path& folder, std::string_view path) {
  // Scenes answer false whatever their bytes, as do files that cannot be opened.
  if (scene::kind_of(path) != 0) return false;
  std::ifstream file(folder / path, std::ios::binary);
  if (!file) return false;
  std::string head(kWholeSniffBytes, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cuts the buffer to what was really read. A 10-byte text file would otherwise keep 7,990 of the
  // zero bytes the buffer was filled with and be taken for binary.
  head.resize(static_cast<std::size_t>(file.gcount()));
  return head.find('\0') != std::string::npos;
}

Or<verbs::ossel::who::MyWork> unsaved_here(const fs::path& folder) {
  return on_context(folder, [](context::Context& ctx) -> TarnelResult<verbs::ossel::who::MyWork> {
    auto desk = verbs::ossel::desk::open_hosted_game(ctx);
    if (!desk) return std::unexpected(desk.error());
    return verbs::ossel::who::mine(*desk);
  });
}

std::pair<std::vector<std::string>, std::optional<verbs::ossel::who::MyWork>> unsaved_now(
    const fs::path& folder, std::vector<std::string> candidates) {
  // Empty lists and git folders go to `unsaved_among`. That one comes back here only for a
  // non-empty list in a hosted folder, the very case this line lets through, so the two do not
  // call each other endlessly.
  if (candidates.empty() || !on_ossel(folder)) return {unsaved_among(folder, std::move(candidates)), std::nullopt};
  auto mine = unsaved_here(folder);
  // When the hosted work cannot be read, every candidate is kept: a file wrongly listed as unsaved
  // does less harm than one silently dropped.
  if (!mine) return {std::move(candidates), std::nullopt};
  const std::set<std::string, std::less<>> unsaved(mine->unsaved.begin(), mine->unsaved.end());
  std::erase_if(candidates, [&](const std::string& path) { return !unsaved.contains(path); });
  return {std::move(candidates), std::move(*mine)};
}

std::vector<std::string> unsaved_among(const fs::path& folder, std::vector<std::string> candidates) {
  if (candidates.empty()) return candidates;
  if (on_ossel(folder)) return unsaved_now(folder, std::move(candidates)).first;
  const git::Git git(folder, false);
  auto entries = git.status_entries();
  // The list is returned whole here as well, since git could not say which files are clean.
  if (!entries) return candidates;
  std::set<std::string, std::less<>> changed;
  for (const auto& entry : *entries) changed.insert(entry.path);
  std::erase_if(candidates, [&](const std::string& path) { return !changed.contains(path); });
  return candidates;
}

}  // namespace tarnel::app::work
