/*
 * Starts a game on the hosted backend, from a new folder or from one that already holds the work.
 * Both ways ask the server whether the name is free before they write the game's files, then write
 * the version file and the ignore lines, and last join the address with creation allowed, which
 * yields the `Made`. They differ in how they undo a failure: `create` deletes the new folder or
 * the entries listed in `Written`, while `adopt` puts two files back as they were.
 */
#include "app/server/made.h"

#include <system_error>

#include "app/messages/messages.h"
#include "app/work/make.h"
#include "app/work/queries.h"
#include "pin/pin.h"
#include "tolva_client/keys.h"
#include "tolva_client/tolva.h"
#include "verbs/ossel/join/join.h"

namespace tarnel::app::server {

namespace {

namespace fs = std::filesystem;
using messages::word;

Or<Made> begin_on_server(const fs::path& folder, const tolva_client::Address& address,
                         const std::vector<std::string>& shared) {
  verbs::ossel::join::JoinRequest request;
  request.link = link_of(address);
  request.folder = folder;
  request.allowed = shared;
  request.create = true;
  auto joined = verbs::ossel::join::join(request);
  if (!joined) return std::unexpected(work::adopt_problem(joined.error()));
  return Made{.folder = folder,
              .address = address,
              .files = joined->summary.files,
              .made_team = joined->summary.made,
              .began = joined->summary.began};
}

Or<void> done(const TarnelResult<void>& result) {
  if (!result) return std::unexpected(Problem::from(result.error()));
  return {};
}

// What the call wrote into a folder that was there before it: only these
// go again when it fails.
struct Written {
  fs::path folder;
  std::vector<fs::path> files;

  // The paths are relative to `folder`. Errors are dropped, so the caller still reports the
  // failure that led here, and an entry listed but not yet written does no harm.
  void remove() const {
    std::error_code ignored;
    for (const auto& file : files) fs::remove_all(folder / file, ignored);
  }
};

Or<Made> fill_new_game(const fs::path& folder, const tolva_client::Address& address,
                       std::optional<Engine> engine, Written& written) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return std::unexpected(Problem::from(TarnelError::from(made)));
  // Listed before it is written, so that a write failing halfway is still cleaned up; the other
  // two entries keep the same order.
  written.files.push_back(std::string(pin::kFileName));
  if (auto pinned = done(work::write_version_file(folder)); !pinned) return std::unexpected(pinned.error());
  if (engine) {
    written.files.push_back(".gitignore");
    if (auto wrote = done(work::add_lines(folder / ".gitignore", engine::gitignore(*engine), *engine)); !wrote) {
      return std::unexpected(wrote.error());
    }
  }
  written.files.push_back(".tarnel");
  return begin_on_server(folder, address, {});
}

}  // namespace

std::string link_of(const tolva_client::Address& address) {
  return address.server + "/" + address.org + "/" + address.game;
}

Or<void> must_be_free(const tolva_client::Address& address) {
  const auto key = tolva_client::Keys::load().key(address);
  if (!key) return std::unexpected(worded("tolva.sign_in_first", {}, {}, 11));
  const tolva_client::Tolva game(address, *key, kTimeLimit);
  auto state = game.state();
  if (state) {
    // A game the server knows but that has no main commit yet counts as free.
    if (!state->main_commit) return {};
    return std::unexpected(
        worded("tolva.taken", {{"team", address.org}, {"name", address.game}}, {word("tolva.taken_hint")}));
  }
  // Only a 404 with the code "not_found" means that there is no such game. A 404 with another code
  // is reported as a problem and not taken for a free name.
  if (state.error().kind == tolva_client::TolvaErrorKind::Server && state.error().status == 404 &&
      state.error().code == "not_found") {
    return {};
  }
  return std::unexpected(problem_of(state.error()));
}

Or<Made> create(const fs::path& folder, std::string_view name, const tolva_client::Address& address,
                std::optional<Engine> engine) {
  auto target = work::new_game_target(folder, name);
  if (!target) return std::unexpected(target.error());
  Written written{.folder = target->folder, .files = {}};
  auto free = must_be_free(address);
  auto made = free ? fill_new_game(target->folder, address, engine, written) : Or<Made>(std::unexpected(free.error()));
  if (!made) {
    // A folder that was not there before goes whole; one that was loses just the listed entries.
    if (target->absent) {
      std::error_code ignored;
      fs::remove_all(target->folder, ignored);
    } else {
      written.remove();
    }
  }
  return made;
}

Or<Made> adopt(const fs::path& folder, const tolva_client::Address& address, std::optional<Engine> engine,
               const std::vector<std::string>& shared) {
  std::error_code looked;
  if (!fs::is_directory(folder, looked)) return std::unexpected(worded("game.no_folder", {{"folder", folder.string()}}));
  if (!work::is_loose(folder)) return std::unexpected(worded("game.already_a_game"));
  // Taken before the first write, since either file may already hold the person's own content.
  const work::KeptFile kept[] = {work::KeptFile::of(folder / pin::kFileName),
                                 work::KeptFile::of(folder / ".gitignore")};
  // The lambda gives all the early returns one way out, so that each failure inside it passes the
  // restore below.
  auto made = [&]() -> Or<Made> {
    if (auto free = must_be_free(address); !free) return std::unexpected(free.error());
    if (auto pinned = done(work::write_version_file(folder)); !pinned) return std::unexpected(pinned.error());
    if (engine) {
      if (auto wrote = done(work::add_lines(folder / ".gitignore", engine::gitignore(*engine), *engine)); !wrote) {
        return std::unexpected(wrote.error());
      }
    }
    return begin_on_server(folder, address, shared);
  }();
  if (!made) {
    for (const auto& file : kept) file.put_back();
  }
  return made;
}

}  // namespace tarnel::app::server
