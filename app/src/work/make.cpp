/*
 * Makes a folder into a game kept in git, either a fresh folder or one that already holds files,
 * and undoes its own steps when one fails. Both ways begin alike: git init, the optional identity,
 * a check that git knows a name and an e-mail, then the version pin. After that `create` stages
 * only the files it wrote and commits them itself, while `adopt` merges the engine's lines into
 * existing text files and leaves the first version to `verbs::begin_game`. Undoing relies on facts
 * gathered before the first change: whether the target folder was absent, and what three files
 * held.
 */
#include "app/work/make.h"

#include <set>
#include <system_error>

#include "app/games/games.h"
#include "app/messages/messages.h"
#include "app/work/folder_names.h"
#include "app/work/queries.h"
#include "git/git.h"
#include "macos/macos.h"
#include "ossel/find.h"
#include "pin/pin.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "text/text.h"
#include "verbs/begin.h"

namespace tarnel::app::work {

namespace {

namespace fs = std::filesystem;
using messages::word;

Problem worded(std::string_view key, const messages::Values& values = {}, std::vector<std::string> hints = {}) {
  Problem made;
  made.message = word(key, values);
  made.hints = std::move(hints);
  return made;
}

TarnelResult<void> write_text(const fs::path& file, std::string_view bytes) {
  auto written = platform::write_replacing(file, bytes, platform::hidden_temp_name);
  if (!written) return std::unexpected(TarnelError::from(written.error()));
  return {};
}

// Each git run of a new game fails the call with git's own words.
TarnelResult<void> git_step(const git::Git& git, const git::Args& args) {
  auto ran = git.run(args);
  if (!ran) return std::unexpected(ran.error());
  if (!ran->ok) return std::unexpected(git::Git::failure(args, *ran));
  return {};
}

// Init has to come first: `git config` without a scope writes to the repository's own settings, so
// the identity stays with this one game. Without an identity git's existing settings stand, and
// `is_stranger` decides afterwards whether they are enough.
TarnelResult<void> init_and_introduce(const git::Git& git, const std::optional<Identity>& identity) {
  if (auto done = git_step(git, {"init", "--quiet", "--initial-branch", "main"}); !done) return done;
  if (identity) {
    if (auto done = git_step(git, {"config", "user.name", std::string(text::trim(identity->first))}); !done) {
      return done;
    }
    if (auto done = git_step(git, {"config", "user.email", std::string(text::trim(identity->second))}); !done) {
      return done;
    }
  }
  return {};
}

// The path that comes back is what `fill_new_game` stages, by its file name alone, since git runs
// inside the folder.
TarnelResult<fs::path> pin_here(const fs::path& folder) {
  auto pinned = pin::write_pin(folder, std::nullopt, own_version(),
                               [](const fs::path& path) { return ossel::find(path); });
  if (!pinned) return std::unexpected(pinned.error());
  return pinned->path;
}

// Trimmed lines of a file's bytes, whatever their encoding.
std::set<std::string, std::less<>> trimmed_lines(std::string_view bytes) {
  // The transparent `std::less<>` lets `add_lines` look up a `string_view` without building a
  // string for each line.
  std::set<std::string, std::less<>> lines;
  for (std::string_view line : text::split(bytes, '\n')) lines.emplace(text::trim(line));
  return lines;
}

Or<fs::path> fill_new_game(const Target& target, std::optional<Engine> engine,
                           const std::optional<Identity>& identity) {
  auto fail = [](const TarnelError& error) -> Or<fs::path> { return std::unexpected(Problem::from(error)); };
  std::error_code made;
  // A folder that already exists is no error here, so an empty one is filled in place.
  fs::create_directories(target.folder, made);
  if (made) return fail(TarnelError::from(made));
  const git::Git git(target.folder, false);
  if (auto done = init_and_introduce(git, identity); !done) return fail(done.error());
  // Asked after the identity is written, because that may be what supplies the name and e-mail,
  // and before the commit, so that a missing one gets its own message instead of git's.
  if (is_stranger(target.folder)) return std::unexpected(worded("game.unsigned"));
  auto pinned = pin_here(target.folder);
  if (!pinned) return fail(pinned.error());
  // Files are staged by name, not all at once: a target that was there before may hold macOS
  // metadata, which must stay out of the first commit.
  if (auto done = git_step(git, {"add", "--", text::utf8_lossy(pinned->filename().native())}); !done) {
    return fail(done.error());
  }
  if (engine) {
    const std::pair<const char*, std::string> texts[] = {{".gitignore", engine::gitignore(*engine)},
                                                         {".gitattributes", engine::gitattributes(*engine)}};
    for (const auto& [file, content] : texts) {
      if (auto done = write_text(target.folder / file, content); !done) return fail(done.error());
      if (auto done = git_step(git, {"add", "--", file}); !done) return fail(done.error());
    }
  }
  if (auto done = git_step(git, {"commit", "--quiet", "--message", "Begin " + target.name}); !done) {
    return fail(done.error());
  }
  return target.folder;
}

// Fails with a `TarnelError`, not a `Problem`, because `adopt_problem` picks its hint by the
// error's kind. Nothing is undone here; `adopt` does that for whichever step failed.
TarnelResult<void> adopt_steps(const fs::path& folder, std::optional<Engine> engine,
                               const std::optional<Identity>& identity, const std::vector<std::string>& shared) {
  const git::Git git(folder, false);
  if (auto done = init_and_introduce(git, identity); !done) return done;
  if (is_stranger(folder)) return std::unexpected(TarnelError(word("game.unsigned")));
  if (auto pinned = pin_here(folder); !pinned) return std::unexpected(pinned.error());
  if (engine) {
    if (auto done = add_lines(folder / ".gitignore", engine::gitignore(*engine), *engine); !done) return done;
    if (auto done = add_lines(folder / ".gitattributes", engine::gitattributes(*engine), *engine); !done) return done;
  }
  auto said = std::make_shared<std::vector<std::string>>();
  // Opened only after git init, the pin and the engine's files, so that the context finds a folder
  // that is already a repository.
  auto ctx = window_context(folder, said);
  if (!ctx) return std::unexpected(ctx.error());
  auto begun = verbs::begin_game(*ctx, games::name(folder), verbs::RiskyMode::accepting(shared));
  if (!begun) return std::unexpected(begun.error());
  return {};
}

}  // namespace

// Must run before anything touches the file. `symlink_status` does not follow links, so a link to
// nowhere counts as present; reading it then fails, and it is marked unreadable rather than
// absent, which keeps `put_back` from deleting it.
KeptFile KeptFile::of(const fs::path& path) {
  KeptFile kept{.path = path, .state = State::Absent, .bytes = {}};
  std::error_code looked;
  if (!fs::exists(fs::symlink_status(path, looked))) return kept;
  auto bytes = platform::read_file(path);
  if (!bytes) {
    kept.state = State::Unreadable;
    return kept;
  }
  kept.state = State::Held;
  kept.bytes = std::move(*bytes);
  return kept;
}

// For a file that was absent, putting back means deleting what the call may have made; deleting a
// file that was never made is no error. An unreadable file is skipped because its old bytes are
// not known.
void KeptFile::put_back() const {
  if (state == State::Unreadable) return;
  if (state == State::Absent) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return;
  }
  (void)write_text(path, bytes);
}

Problem adopt_problem(const TarnelError& error) {
  Problem problem = Problem::from(error);
  // This hint takes the place of the error's own hints; it is not added to them.
  if (error.kind() == ErrorKind::PrivateFiles) problem.hints = {word("adopt_game.keep_private")};
  return problem;
}

Or<Target> new_game_target(const fs::path& folder, std::string_view given) {
  const std::string name(text::trim(given));
  if (name.empty()) return std::unexpected(worded("game.needs_name"));
  if (!is_folder_name(name)) return std::unexpected(worded("game.bad_name", {}, {word("game.bad_name_hint")}));
  std::error_code looked;
  if (!fs::is_directory(folder, looked)) return std::unexpected(worded("game.no_folder", {{"folder", folder.string()}}));
  Target target{.folder = folder / name, .name = name, .absent = false};
  // A link to nowhere also counts as something there, since the link itself is looked at. `create`
  // reads `absent` later to learn whether it may delete the folder, so it has to be settled before
  // anything is made.
  target.absent = !fs::exists(fs::symlink_status(target.folder, looked));
  if (!target.absent && !macos::is_empty_folder(target.folder)) {
    return std::unexpected(worded("game.taken", {{"name", name}}, {word("game.another_name")}));
  }
  return target;
}

Or<fs::path> create(const fs::path& folder, std::string_view name, std::optional<Engine> engine,
                    const std::optional<Identity>& identity) {
  auto target = new_game_target(folder, name);
  if (!target) return std::unexpected(target.error());
  auto made = fill_new_game(*target, engine, identity);
  // Only a folder that this call brought into being is removed. One that was there before belongs
  // to the person and stays.
  if (!made && target->absent) {
    std::error_code ignored;
    fs::remove_all(target->folder, ignored);
  }
  return made;
}

Or<fs::path> adopt(const fs::path& folder, std::optional<Engine> engine,
                   const std::optional<Identity>& identity, const std::vector<std::string>& shared) {
  std::error_code looked;
  if (!fs::is_directory(folder, looked)) return std::unexpected(worded("game.no_folder", {{"folder", folder.string()}}));
  // The undo below depends on this check: it deletes the folder's `.git` outright, which is right
  // only because a loose folder had none when the call began.
  if (!is_loose(folder)) return std::unexpected(worded("game.already_a_game"));
  // Taken before the first step. These are the files the steps before `begin_game` write, so a
  // file added to those steps needs an entry here as well.
  const KeptFile kept[] = {KeptFile::of(folder / pin::kFileName), KeptFile::of(folder / ".gitignore"),
                           KeptFile::of(folder / ".gitattributes")};
  if (auto adopted = adopt_steps(folder, engine, identity, shared); !adopted) {
    std::error_code ignored;
    fs::remove_all(folder / ".git", ignored);
    for (const auto& file : kept) file.put_back();
    return std::unexpected(adopt_problem(adopted.error()));
  }
  return folder;
}

// For a file holding "build/" and "*.log" with no final newline, and engine lines "# made",
// "build/", "tmp/": the comment and the known "build/" are passed over, so only "tmp/" is added.
// The file first gets its missing newline, then an empty line, the header and "tmp/".
TarnelResult<void> add_lines(const fs::path& file, std::string_view lines, Engine engine) {
  std::error_code looked;
  if (!fs::exists(fs::symlink_status(file, looked))) return write_text(file, lines);
  // The file may be in any encoding the person's tools wrote: it is kept
  // byte for byte, and the missing lines go after it.
  auto bytes = platform::read_file(file);
  if (!bytes) return std::unexpected(TarnelError::from(bytes.error()));
  const auto known = trimmed_lines(*bytes);
  std::string added;
  for (std::string_view line : text::split(lines, '\n')) {
    // The engine text's own comment lines are dropped, as the header written below stands in for
    // them. Comparing trimmed lines keeps a difference in surrounding blanks from adding a line
    // twice.
    if (text::trim(line).empty() || line.starts_with('#') || known.contains(text::trim(line))) continue;
    added.append(line).push_back('\n');
  }
  // With nothing missing the file is not rewritten, so a second call adds no second header.
  if (added.empty()) return {};
  std::string content = std::move(*bytes);
  if (!content.empty() && !content.ends_with('\n')) content.push_back('\n');
  content += "\n# What Tarnel adds for " + std::string(engine::name(engine)) + ".\n" + added;
  return write_text(file, content);
}

TarnelResult<void> write_version_file(const fs::path& folder) {
  return write_text(folder / pin::kFileName, "v" + std::string(own_version()) + "\n");
}

}  // namespace tarnel::app::work
