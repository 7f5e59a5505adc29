/*
 * Takes a typed game and channel to a running build. The server is asked for the release first,
 * then the install lock is taken and the record of what is installed is read again under it. With
 * a release the folder is brought up to it; if that fails, or the server gives no usable answer,
 * an installed build is checked against its own release and started instead. A refusal or an empty
 * channel ends the run even when a build is installed. The slot's own lock is asked for before the
 * install lock is let go, and it stays open in the started program.
 */
#include "play/play.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/file_flags.h"
#include "platform/os_error.h"
#include "play/check.h"
#include "play/disk.h"
#include "play/file_list.h"
#include "play/listing.h"
#include "play/nodes.h"
#include "play/player_words.h"
#include "play/update.h"
#include "release/plain_name.h"
#include "text/text.h"
#include "tolva_client/error.h"
#include "tolva_client/keys.h"
#include "verbs/ossel/join/link.h"
#include "verbs/ossel/team/roles.h"

extern char** environ;

namespace tarnel::play {

namespace fs = std::filesystem;
using tolva_client::Address;
using tolva_client::Tolva;
using tolva_client::TolvaError;
using tolva_client::TolvaErrorKind;

namespace {

constexpr std::string_view kAgainHint = "Play it again once Tarnel can be reached: that puts it right.";

// Text of nothing but whitespace gives an empty string, which play_game takes as no game typed or
// no server set.
std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

// A 401 or 403 without a code does not count as a refusal, so play_game may then still start an
// installed build.
bool is_refusal(const TolvaError& error) {
  return error.kind == TolvaErrorKind::Server && (error.status == 401 || error.status == 403) && !error.code.empty();
}

bool is_unreachable_or_busy(const TolvaError& error) {
  if (error.kind == TolvaErrorKind::Unreachable) return true;
  return error.kind == TolvaErrorKind::Server &&
         (error.status == 429 || error.status == 500 || error.status == 502 || error.status == 503 || error.status == 504);
}

std::string kind_words(std::string_view kind) {
  if (kind == "web") return "the web";
  if (kind == "macos") return "macOS";
  if (kind == "linux") return "Linux";
  return text::humanize(kind);
}

void say_list(const PlayCallbacks& callbacks, const std::vector<std::string>& paths, std::string_view one,
              std::string_view many) {
  if (paths.empty()) return;
  callbacks.say("! " + text::plural(paths.size(), "file") + " of it " + std::string(paths.size() == 1 ? one : many) +
                ": " + text::file_list(paths, 4));
}

// Decides whether the installed build may start without an update. It is refused when it cannot be
// checked, or when the file to launch is gone or changed; other missing files and changed programs
// are only told to the player.
TarnelResult<Current> check_build_files(const Home& home, const Current& record, std::string_view name,
                                        const PlayCallbacks& callbacks) {
  auto verified = verify_slot(home, record);
  if (!verified) {
    return std::unexpected(TarnelError("It cannot be told whether " + std::string(name) +
                                       " is as it was released, so it was not started.")
                               .hint(kAgainHint));
  }
  auto listed = [&](const std::vector<std::string>& paths) {
    return std::find(paths.begin(), paths.end(), record.target.launch) != paths.end();
  };
  if (listed(verified->gone) || listed(verified->changed_programs)) {
    return std::unexpected(TarnelError(record.target.launch + " of " + std::string(name) +
                                       " is not as it was released, so it was not started.")
                               .hint(kAgainHint));
  }
  callbacks.say("  This is the " + std::string(name) + " that was here already.");
  say_list(callbacks, verified->gone, "is not there", "are not there");
  say_list(callbacks, verified->changed_programs, "is not as it was released", "are not as they were released");
  return record;
}

TarnelError not_started(std::string_view name, std::string_view launch, std::error_code error) {
  return TarnelError(std::string(name) + " could not be started.").details(std::string(launch) + ": " + error.message());
}

// Without a started callback the build replaces this process, so a return means failure. With one,
// the build runs as a child and the result is its exit code.
TarnelResult<int> start_build(const Home& home, const Current& record, const std::vector<std::string>& args,
                              std::string_view name, std::optional<platform::FileLock>& use,
                              const std::function<void()>& started) {
  const fs::path program = home.slot(record.slot) / record.target.launch;
  std::vector<std::string> argv;
  // A record not marked to run is opened with xdg-open instead, and then neither the release's
  // arguments nor the player's are passed on.
  if (record.run) {
    argv.push_back(program.string());
    argv.insert(argv.end(), record.target.args.begin(), record.target.args.end());
    argv.insert(argv.end(), args.begin(), args.end());
  } else {
    argv = {"xdg-open", program.string()};
  }
  // These pointers lead into the strings of argv, so argv must not change from here until the
  // exec.
  std::vector<char*> arg_ptrs;
  for (auto& arg : argv) arg_ptrs.push_back(arg.data());
  arg_ptrs.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    // The build gets this process's environment without this one variable.
    if (!std::string_view(*e).starts_with("TARNEL_TOLVA_LINK=")) env.push_back(*e);
  }
  env.push_back(nullptr);
  // The build starts in the folder of its launched file: for a launch path of bin/game that is bin
  // inside the slot.
  const fs::path folder = program.has_parent_path() ? program.parent_path() : home.slot(record.slot);
  const char* file = record.run ? arg_ptrs[0] : "xdg-open";
  // The order matters: first the other descriptors are set to close at exec, then the slot lock is
  // taken out of that, so the build itself holds the lock while it runs.
  if (auto error = platform::close_others_at_exec()) return std::unexpected(not_started(name, record.target.launch, error));
  if (use) {
    if (auto error = platform::keep_open_across_exec(use->fd())) return std::unexpected(not_started(name, record.target.launch, error));
  }
  if (!started) {
    if (::chdir(folder.c_str()) != 0) return std::unexpected(not_started(name, record.target.launch, platform::last_error()));
    // execve takes the full path as it is, while execvpe looks xdg-open up in PATH. Either returns
    // only on failure, so the error is read straight after.
    if (record.run) ::execve(file, arg_ptrs.data(), env.data());
    else ::execvpe(file, arg_ptrs.data(), env.data());
    return std::unexpected(not_started(name, record.target.launch, platform::last_error()));
  }
  int report[2];
  // The pipe tells the parent whether the exec worked. A successful exec closes the write end and
  // the parent reads 0 bytes; a failed one sends errno, say 2 for a missing file, as one whole
  // int.
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(not_started(name, record.target.launch, platform::last_error()));
  pid_t child = ::fork();
  if (child < 0) return std::unexpected(not_started(name, record.target.launch, platform::last_error()));
  // The argument and environment arrays were made before the fork, so the child has only system
  // calls left to make.
  if (child == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    if (::chdir(folder.c_str()) == 0) {
      if (record.run) ::execve(file, arg_ptrs.data(), env.data());
      else ::execvpe(file, arg_ptrs.data(), env.data());
    }
    // Reached only when chdir or the exec failed, and errno is copied before another call can
    // change it. The child leaves by _exit so that the parent's exit handlers and copied output
    // buffers are not run twice.
    int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  // This ends only because the parent has closed its own write end; otherwise a successful exec
  // would leave it waiting.
  ssize_t got = ::read(report[0], &error, sizeof error);
  ::close(report[0]);
  int status = 0;
  // The failed child is waited for before returning, so that it does not stay behind as a zombie.
  if (got == sizeof error) {
    ::waitpid(child, &status, 0);
    return std::unexpected(not_started(name, record.target.launch, {error, std::system_category()}));
  }
  started();
  // A signal caught while waiting breaks off waitpid with EINTR, which does not mean the build has
  // ended.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(not_started(name, record.target.launch, platform::last_error()));
  }
  // The parent keeps its hold on the slot until the build has ended.
  use.reset();
  // A build ended by a signal has no exit code and is given as 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

TarnelError not_a_channel(std::string_view channel) {
  return TarnelError("\"" + std::string(channel) + "\" cannot be the name of a channel.")
      .hint("Lowercase letters, digits and dashes will do, such as live, beta or playtest-2.");
}

// Passes the found target through, or turns a null one into an error that lists the kinds there
// are. A release with no targets gets no hint.
TarnelResult<release::Target> no_target(const release::Target* found, std::string_view name,
                                        const release::Release& record) {
  if (found) return *found;
  TarnelError error("There is no build of " + std::string(name) + " for " + std::string(kComputerKindName) + ".");
  if (record.targets.empty()) return std::unexpected(std::move(error));
  std::vector<std::string> kinds;
  for (const auto& [kind, target] : record.targets) kinds.push_back(kind_words(kind));
  return std::unexpected(std::move(error).hint("There is one for " + text::and_list(kinds) + "."));
}

// Asks with the key, and once more without it if the key is refused, so a stale key does not shut
// a player out of a channel open to anyone. The client returned with a release is the one that got
// it, and later fetches must go through it.
std::pair<Answer, Client> ask_release(const Address& address, const std::optional<std::string>& key,
                                      std::string_view channel) {
  auto keyed = std::make_shared<const Tolva>(address, key.value_or(""));
  Answer first = keyed->release(channel);
  // Only a 401 or 403 is worth asking again. A release, an empty channel or any other failure is
  // handed back as it came.
  if (!key || first || first.error().kind != TolvaErrorKind::Server ||
      (first.error().status != 401 && first.error().status != 403)) {
    return {std::move(first), std::move(keyed)};
  }
  auto keyless = std::make_shared<const Tolva>(address, "", std::chrono::seconds(60));
  Answer second = keyless->release(channel);
  // The keyless answer counts only if it holds a release; failing that, the player is told about
  // the key.
  if (second && *second) return {std::move(second), std::move(keyless)};
  TolvaError refused = first.error();
  // The first error is kept for its code, from which explain_release_failure tells a key for
  // something else from one that is no longer known.
  refused.status = 403;
  return {std::unexpected(std::move(refused)), std::move(keyless)};
}

// Must be given an answer without a release: either an empty one or an error. The key only decides
// the wording and is not printed.
TarnelError explain_release_failure(const Address& address, std::string_view channel, std::string_view name,
                                    const Answer& answer, const std::optional<std::string>& key) {
  const std::string printed = address.to_string();
  const std::string game(name);
  const std::string channel_text(channel);
  const std::string ask_hint = "If you were asked to play it, ask for a link with a key in it: tarnel play " + printed + "#key";
  if (answer && !*answer) {
    TarnelError error("Nothing of " + game + " is on \"" + channel_text + "\".");
    if (channel != "live") return std::move(error).hint("To play what is on live: tarnel play " + printed);
    return error;
  }
  const TolvaError& failure = answer.error();
  if (is_refusal(failure)) {
    // Whoever holds a key made for players is sent back to the person who gave it, so such keys
    // are told apart before the computer's own.
    const bool play_key = key && key->size() >= kPlayKeyPrefix.size() && key->starts_with(kPlayKeyPrefix);
    const bool no_access = failure.code == "no_access";
    TarnelError error("");
    if (play_key && no_access) {
      error = TarnelError("The key you were given does not open \"" + channel_text + "\" of " + game + ".")
                  .hint("It is for another channel, or for another game. Whoever sent it can say which, or make one "
                        "for this: tarnel key play --channel <its name>");
    } else if (play_key) {
      error = TarnelError("The key you were given for " + game + " has ended, or was taken back.")
                  .hint("Ask whoever sent it for a new one. They make it with: tarnel key play");
    } else if (key && no_access) {
      error = TarnelError("The key this computer has is not for " + game + ".").hint("An owner of the game can invite you to it.");
    } else if (key) {
      error = TarnelError("Tarnel does not know the key this computer has for " + game + ".").hint(ask_hint);
    } else if (channel == "live") {
      error = TarnelError("There is no " + game + " that anyone may play.").hint(ask_hint);
    } else {
      error = TarnelError(game + " has no \"" + channel_text + "\" that anyone may play.").hint(ask_hint);
    }
    // All the refusals above share this kind, whatever their words.
    return std::move(error).kind(ErrorKind::SignIn);
  }
  if (failure.kind == TolvaErrorKind::CurlMissing) return TarnelError(failure.to_string()).hint("Install curl, then try again.");
  return TarnelError("Tarnel's server could not be asked for " + game + ".").details(failure.to_string());
}

// Checks the slot from what is on disk alone, as the nodes are opened without a line, so it works
// with no connection.
std::optional<Verified> verify_slot(const Home& home, const Current& record) {
  Nodes nodes(home.nodes(), nullptr);
  std::vector<Laid> list;
  // The list kept when the build was laid down is preferred. Without it the paths are read from
  // the tree nodes and each file is marked unknown; only when that fails too is there no result.
  if (auto laid = home.current_list(record)) {
    list = std::move(*laid);
  } else {
    auto listed = check_build_paths(nodes, record.tree, record.target.prefix);
    if (!listed) return std::nullopt;
    for (const Listed& file : *listed) list.push_back(Laid::unknown(file));
  }
  Checked checked = check_slot(home.slot(record.slot), list, nodes, disk::keeps_modes(home.folder()));
  Verified verified;
  // The states stand in the same order as the list, so one index serves both.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (checked.states[i] == State::Gone) verified.gone.push_back(list[i].file.path);
    // A changed file that is not a program is left out, so it neither stops the build nor is
    // reported.
    if (checked.states[i] == State::Changed && is_program(list[i].file, record.target.launch)) {
      verified.changed_programs.push_back(list[i].file.path);
    }
  }
  return verified;
}

TarnelResult<int> play_game(const PlayRequest& request, const PlayCallbacks& callbacks) {
  const std::string typed = trim(request.game);
  if (typed.empty()) return std::unexpected(TarnelError("Say which game to play.").hint("For example: tarnel play acme/town"));
  std::string address_text = typed;
  // A name without a scheme is put after the server from TARNEL_TOLVA, or after the default when
  // that is unset or blank. Trailing slashes are cut from it first, so that exactly one stands
  // between server and game.
  if (typed.find("://") == std::string::npos) {
    const char* env = std::getenv("TARNEL_TOLVA");
    std::string server = env ? trim(env) : std::string();
    if (server.empty()) server = std::string(tolva_client::kDefaultServer);
    while (server.ends_with('/')) server.pop_back();
    address_text = server + "/" + typed;
  }
  auto parsed = Address::parse(address_text);
  if (!parsed) {
    // Cut at the "#", so that a key typed with the game is not printed back.
    return std::unexpected(TarnelError("\"" + typed.substr(0, typed.find('#')) + "\" is not a game.")
                               .hint("It looks like acme/town, or is a link to the game."));
  }
  Address address = *parsed;
  const std::string channel = request.channel.value_or("live");
  // Checked before the name is used for the install folder or in a request.
  if (!release::is_plain_name(channel, release::kMaxChannelLength)) return std::unexpected(not_a_channel(channel));

  std::optional<std::string> own_key = address.key;
  // An invitation is redeemed and then dropped, not used as a key. The kept keys are loaded only
  // afterwards, so the rest goes on with whatever key is then held for this game.
  if (own_key && own_key->size() >= 4 && own_key->starts_with(tolva_client::kInvitationPrefix)) {
    auto redeemed = verbs::ossel::join::redeem_link(typed);
    if (!redeemed) return std::unexpected(std::move(redeemed.error()));
    if (*redeemed) {
      const auto& joined = **redeemed;
      std::string where = joined.game ? joined.org + "/" + *joined.game : "the team " + joined.org;
      callbacks.say("✓ You are in " + where + " now, as " + verbs::ossel::team::a_role(joined.role) + ".");
    }
    own_key.reset();
  }
  // From here on the address is used for looking up keys, finding the folder and printing, all
  // without the typed key.
  address.key.reset();
  const std::string name = text::humanize(address.game);
  const std::optional<std::string> kept_key = tolva_client::Keys::load().key(address);
  // A key typed with the game goes before the one kept for it.
  const std::optional<std::string> key = own_key ? own_key : kept_key;

  auto home = Home::for_game(address, channel);
  if (!home) return std::unexpected(std::move(home.error()));
  // Asked before locking, so that a game which is neither installed nor to be had ends with its
  // reason without waiting for the lock.
  auto [answer, client] = ask_release(address, key, channel);
  auto current = home->read_current();
  if (!current) return std::unexpected(std::move(current.error()));
  if (std::holds_alternative<std::monostate>(*current)) {
    if (!answer || !*answer) {
      if (!answer && is_unreachable_or_busy(answer.error())) {
        return std::unexpected(TarnelError(name + " is not on this computer yet, and Tarnel could not be reached.")
                                   .hint("Check your internet connection and try again."));
      }
      return std::unexpected(explain_release_failure(address, channel, name, answer, key));
    }
  }

  bool announced = false;
  auto locked = home->lock([&] {
    // Said once, however often the lock calls back while it waits.
    if (!announced) callbacks.say("  " + name + " is being brought up to date already. Waiting for that.");
    announced = true;
  });
  if (!locked) return std::unexpected(std::move(locked.error()));
  // Another run held the lock meanwhile, and the release on the channel may have changed since the
  // first answer.
  if (locked->state == LockState::TakenAfterWaiting) std::tie(answer, client) = ask_release(address, key, channel);
  // A typed key is kept only once it has itself brought a release. When ask_release fell back to
  // no key, the client's key differs from it and nothing is saved.
  if (own_key && own_key != kept_key && client->key() == *own_key && answer && *answer) {
    (void)tolva_client::Keys::update([&](tolva_client::Keys& keys) { keys.set_key(address, *own_key); });
  }
  // The first reading was made without the lock, and another run may have installed or updated the
  // build since.
  current = home->read_current();
  if (!current) return std::unexpected(std::move(current.error()));
  // Null unless a complete record was read. It points into current, which must not be assigned
  // again after this.
  const Current* usable = std::get_if<Current>(&*current);

  std::optional<Current> to_start;
  if (!answer || !*answer) {
    // An answer that holds here means the channel is empty. That and a refusal stop even an
    // installed build; only other failures let it start.
    if (answer || is_refusal(answer.error()) || !usable) {
      return std::unexpected(explain_release_failure(address, channel, name, answer, key));
    }
    const TolvaError& failure = answer.error();
    if (is_unreachable_or_busy(failure)) callbacks.say("! Could not reach Tarnel.");
    else if (failure.kind == TolvaErrorKind::CurlMissing) callbacks.say("! " + failure.to_string());
    else callbacks.say("! Tarnel's server made no sense.");
    auto checked = check_build_files(*home, *usable, name, callbacks);
    if (!checked) return std::unexpected(std::move(checked.error()));
    to_start = *checked;
  } else {
    const tolva_client::Released& released = **answer;
    auto target = no_target(released.release.target(kComputerKind), name, released.release);
    if (!target) return std::unexpected(std::move(target.error()));
    // This error stands when the folder may not be changed, so that case takes the same way as a
    // failed update below.
    TarnelResult<Brought> brought = std::unexpected(TarnelError("Tarnel's folder for this game may not be changed."));
    if (locked->state != LockState::MayNotBeChanged) {
      Line line(*client, channel);
      // No real report matches this pair, so the first one is passed on even if it is 0 of 0.
      // Repeats after it are dropped.
      std::pair<std::uint64_t, std::uint64_t> last{UINT64_MAX, UINT64_MAX};
      brought = bring(*home, *current, {released.commit, released.tree_root}, *target, line,
                      [&](std::uint64_t done, std::uint64_t total) {
                        if (std::pair{done, total} == last || !callbacks.progress) return;
                        last = {done, total};
                        context::Progress report;
                        report.total = total;
                        report.bytes_done = done;
                        callbacks.progress(report);
                      });
      if (callbacks.progress) callbacks.progress(std::nullopt);
    }
    if (!brought) {
      // With nothing installed there is nothing to fall back on, so the failure is reworded for
      // the player and ends the run.
      if (!usable) return std::unexpected(for_a_player_without_a_build(std::move(brought.error()), name));
      callbacks.say("! " + name + " could not be brought up to date: " + brought.error().message());
      std::string_view details = brought.error().details();
      // Says the details line by line, each indented: "a\nb" gives two lines, and a last line
      // without a newline ends the loop.
      while (!details.empty()) {
        auto end = details.find('\n');
        callbacks.say("    " + std::string(details.substr(0, end)));
        details = end == std::string_view::npos ? std::string_view() : details.substr(end + 1);
      }
      auto checked = check_build_files(*home, *usable, name, callbacks);
      if (!checked) return std::unexpected(std::move(checked.error()));
      to_start = *checked;
    } else {
      const std::string size = text::file_size(brought->received);
      switch (brought->kind) {
        case BroughtKind::UpToDate: callbacks.say("✓ " + name + " is up to date."); break;
        case BroughtKind::Installed: callbacks.say("✓ Installed " + name + " (" + size + ")."); break;
        case BroughtKind::Updated: callbacks.say("✓ Updated " + name + " (" + size + ")."); break;
        case BroughtKind::PutBack:
          callbacks.say("✓ Put back " + text::plural(brought->count, "file") + " of " + name + " (" + size + ").");
          break;
      }
      if (brought->kept.count != 0) {
        callbacks.say("  Kept " + text::plural(brought->kept.count, "file") + " of yours in " + brought->kept.text);
      }
      to_start = brought->record;
    }
  }
  // The slot is claimed before the install lock goes, so no other run can begin changing it in
  // between. The install lock is not held while the game runs.
  std::optional<platform::FileLock> use = home->use_slot(to_start->slot);
  locked->file.reset();
  return start_build(*home, *to_start, request.args, name, use, callbacks.started);
}

}  // namespace tarnel::play
