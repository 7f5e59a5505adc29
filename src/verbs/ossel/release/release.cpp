/*
 * Runs a release from the folder to the channel. The setting, channel name and signing name are
 * checked first, then the folder is brought onto main, the build runs, the folder is compared with
 * main again, and the output is checked, stored and published. The main commit and the channel's
 * build noted before the build are carried through to the end, where they show what changed
 * meanwhile. The desk is opened separately before and after the build, so that it is not held
 * while the build runs.
 */
#include "verbs/ossel/release/release.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/try.h"
#include "project/describe.h"
#include "text/text.h"
#include "verbs/ossel/catch_up.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/desk/ships.h"
#include "verbs/ossel/join/fill_rest.h"
#include "verbs/ossel/release/channel_name.h"
#include "verbs/ossel/release/check_build.h"
#include "verbs/ossel/release/looked.h"
#include "verbs/ossel/release/publish_release.h"
#include "verbs/ossel/release/refusal.h"
#include "verbs/signing.h"

namespace tarnel::verbs::ossel::release {
namespace {

using desk::Desk;

// Changes named within the sentence of a refusal, which has to stay short.
constexpr std::size_t kChangesNamed = 6;
// Files named in the details, one to a line, where there is more room.
constexpr std::size_t kChangedNamed = 12;

TarnelResult<std::vector<std::string>> changed_paths(Desk& desk, const cas::Hash32& root) {
  std::vector<std::string> paths;
  for (const tarnel::ossel::Change& change : TARNEL_TRY(desk.ossel.changes(desk.journal, root))) {
    paths.push_back(change.path);
  }
  return paths;
}

// What the folder holds that main does not, refused.
TarnelResult<void> nothing_unshipped(Desk& desk, const cas::Hash32& tip_root) {
  // Compared with the version the folder stands on, before onto_main moves it, so that only edits
  // made here count and not ships the folder has yet to receive.
  const std::vector<std::string> paths = TARNEL_TRY(changed_paths(desk, tip_root));
  if (paths.empty()) return {};
  return std::unexpected(not_released_error(text::plural(paths.size(), "change") + " here is not part of main yet (" +
                                            text::file_list(paths, kChangesNamed) + ")")
                             .hint("Ship it first: " + desk.context.cmd("ship") + ". A release is always of what main is."));
}

// The folder on main's version: a work with saves of its own that main
// lacks refuses; otherwise the folder is caught up.
TarnelResult<void> onto_main(Desk& desk, const cas::Hash32& tip, const cas::Hash32& tip_root) {
  // Trees are compared and not commits: a folder whose files already equal main's needs no
  // catching up, and passes even when its work has a save of its own.
  if (TARNEL_TRY(desk.ossel.tree_root_of(desk.local.main)) == tip_root) return {};
  // A work without a head has no save that moving the folder could leave behind, so only one with
  // a head refuses.
  if (const auto current = desk::current_work(desk.local); current && current->work->head) {
    return std::unexpected(not_released_error("\"" + current->work->title + "\" has not shipped")
                               .hint("A release is always of what main is."));
  }
  const std::vector<Pulled> pulled = TARNEL_TRY(desk::ships_since(desk, tip));
  return move_onto_main(desk, pulled);
}

// The first stretch, under the folder's busy lock: the folder made main's
// version, whole. Gives main's commit and the channel's build now.
struct Before {
  // The main commit the folder stands on after catching up; it becomes the release commit's first
  // parent.
  cas::Hash32 main;
  // The channel's build before anything was built, or none when the channel was not there.
  std::optional<cas::Hash32> expected;
};

TarnelResult<Before> ready_the_folder(context::Context& context, std::string_view channel) {
  Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  TARNEL_TRY(desk.require_server());
  const cas::Hash32 tip = desk.local.tip();
  const cas::Hash32 tip_root = TARNEL_TRY(desk.ossel.tree_root_of(tip));
  TARNEL_TRY(nothing_unshipped(desk, tip_root));
  TARNEL_TRY(onto_main(desk, tip, tip_root));
  TARNEL_TRY(join::fill_rest(desk));
  // Read only after onto_main has caught the folder up, so that it names the version that will be
  // built.
  Before before{desk.local.main, std::nullopt};
  if (auto found = desk.seen.releases.find(std::string(channel)); found != desk.seen.releases.end()) {
    before.expected = found->second;
  }
  return before;
}

// Catching up may have brought another project file.
TarnelResult<project::ReleaseSetting> reload_setting(context::Context& context) {
  // Replaces the configuration in the context as well, so that later steps work from the project
  // file that came with main.
  context.config = TARNEL_TRY(project::load_config(context.folder));
  context.project = project::describe_project(context.folder, context.config);
  return setting(context);
}

// Puts each name of the joined list on its own line. For "a.png, b.png" the first comma is at 5,
// so "a.png" is copied and the search goes on at 7; no comma follows, and the rest is copied as
// the last line.
std::string changed_lines(const std::vector<std::string>& paths) {
  std::string list = text::file_list(paths, kChangedNamed);
  std::string lines;
  for (std::size_t at = 0;;) {
    const std::size_t comma = list.find(", ", at);
    // When no comma is left, the length is far beyond the end, and substr cuts it to what remains.
    lines += list.substr(at, comma - at);
    if (comma == std::string::npos) return lines;
    lines += '\n';
    at = comma + 2;
  }
}

}  // namespace

TarnelResult<project::ReleaseSetting> setting(const context::Context& context) {
  if (!context.ossel) {
    return std::unexpected(TarnelError("Releases need Tarnel Ossel.")
                               .hint("Move the game there, with its history: tarnel migrate-ossel <link>"));
  }
  if (!context.config.release) {
    return std::unexpected(
        TarnelError("tarnel.json does not say what to release.")
            .hint("For example: \"release\": { \"targets\": { \"web\": { \"build\": \"make web\", \"output\": "
                  "\"build/web\", \"launch\": \"index.html\" } } }"));
  }
  return *context.config.release;
}

TarnelResult<bool> has_unshipped(context::Context& context) {
  Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  const cas::Hash32 tip_root = TARNEL_TRY(desk.ossel.tree_root_of(desk.local.tip()));
  // A save answers the question by itself, whatever files it holds, and spares comparing the
  // folder.
  if (const auto current = desk::current_work(desk.local); current && current->work->head) return true;
  return !TARNEL_TRY(desk.ossel.changes(desk.journal, tip_root)).empty();
}

TarnelResult<void> still_on(context::Context& context, const cas::Hash32& main) {
  Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  const cas::Hash32 main_root = TARNEL_TRY(desk.ossel.tree_root_of(main));
  // Again by tree, so another commit with the same files does not refuse. This comes before the
  // file check, which would otherwise list the differences between two versions as changes by the
  // build.
  if (TARNEL_TRY(desk.ossel.tree_root_of(desk.local.tip())) != main_root) {
    return std::unexpected(
        not_released_error("this folder was turned to something else while the game was being built")
            .hint("Release it again."));
  }
  const std::vector<std::string> paths = TARNEL_TRY(changed_paths(desk, main_root));
  if (paths.empty()) return {};
  return std::unexpected(
      not_released_error(text::plural(paths.size(), "file") + " changed while the game was being built")
          .details(changed_lines(paths))
          .hint("What a build makes belongs in .gitignore. What is part of the game is not for a build to change."));
}

TarnelResult<void> release(context::Context& context, const ReleaseArgs& args) {
  // Called only for its refusals; the setting that is used is read again after catching up.
  TARNEL_TRY(setting(context));
  // The name becomes a ref on the server and part of the build's address:
  // nothing is built for one that cannot be a channel.
  if (auto refused = not_a_channel_name(args.channel)) return std::unexpected(std::move(*refused));
  // The value is dropped here and asked for again when publishing. Asking now makes a problem with
  // the signing name end the release before a long build.
  TARNEL_TRY(signing_name(context));
  const Before before = TARNEL_TRY(ready_the_folder(context, args.channel));
  const project::ReleaseSetting chosen = TARNEL_TRY(reload_setting(context));
  // Checked against the reloaded setting, since catching up may have changed it.
  if (auto refused = channel_name_too_long(context, chosen, args.channel)) return std::unexpected(std::move(*refused));
  bool looked = args.looked;
  if (!looked) {
    looked = TARNEL_TRY(confirm_looked(context));
    // Without an agent, false only means that nobody was asked: the release goes on, and the
    // server hears that nobody looked.
    if (context.agent && !looked) return {};
  }
  TARNEL_TRY(build_target(context, chosen, args.build_limit));
  TARNEL_TRY(still_on(context, before.main));
  // What the build stores must stay in the store until the server has it.
  const auto store_hold = context.ossel->store().hold();
  // The hold lives until this function returns, so it covers both the storing in check_build and
  // the sending in publish_release.
  if (!store_hold) return std::unexpected(TarnelError::from(store_hold.error()));
  const CheckedBuild checked = TARNEL_TRY(check_build(context, chosen, args.channel, args.force));
  Publish publish;
  publish.main = before.main;
  publish.expected = before.expected;
  publish.tree_root = checked.root;
  publish.record.channel = args.channel;
  // Public only when the project file that came with main lists this channel by name.
  publish.record.is_public = std::ranges::find(chosen.public_channels, args.channel) != chosen.public_channels.end();
  publish.record.targets = checked.targets;
  publish.files = checked.files;
  publish.looked = looked;
  return publish_release(context, publish);
}

}  // namespace tarnel::verbs::ossel::release
