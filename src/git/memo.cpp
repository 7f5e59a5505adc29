#include "git/memo.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "git/git.h"
#include "git/object_id.h"
#include "text/text.h"

namespace tarnel::git {
namespace {

// One run's arguments taken apart: the command's name, its options, and
// the words that are neither (revisions, patterns, keys), up to "--".
struct Parsed {
  std::string_view name;
  std::vector<std::string_view> options;
  std::vector<std::string_view> words;
  std::size_t first_word_at = 0;  // where the command's own arguments begin
};

Parsed parse(const std::vector<std::string>& args) {
  Parsed parsed;
  std::size_t at = 0;
  // Settings and git's own options come before the command's name.
  while (at < args.size() && args[at].starts_with('-')) at += args[at] == "-c" ? 2 : 1;
  if (at >= args.size()) return parsed;
  parsed.name = args[at++];
  parsed.first_word_at = at;
  for (; at < args.size() && args[at] != "--"; ++at) {
    (args[at].starts_with('-') ? parsed.options : parsed.words).push_back(args[at]);
  }
  return parsed;
}

bool has_option(const Parsed& parsed, std::string_view option) {
  return std::ranges::any_of(parsed.options, [&](std::string_view o) { return o == option; });
}

bool has_option_starting(const Parsed& parsed, std::initializer_list<std::string_view> starts) {
  return std::ranges::any_of(parsed.options, [&](std::string_view o) {
    return std::ranges::any_of(starts, [&](std::string_view s) { return o.starts_with(s); });
  });
}

bool reads_settings(const Parsed& parsed) {
  if (has_option_starting(parsed, {"--unset", "--add", "--replace-all", "--rename-section", "--remove-section",
                                   "--edit", "-e"})) {
    return false;
  }
  return has_option_starting(parsed, {"--get", "-l", "--list"}) || parsed.words.size() == 1;
}

// Commands whose answer depends on refs and objects alone, so that it may
// be kept.
constexpr std::array<std::string_view, 6> kObjectQueries = {"rev-parse", "merge-base", "rev-list",
                                                            "merge-tree", "log", "diff"};

bool is_object_query(const Parsed& parsed) {
  if (std::ranges::find(kObjectQueries, parsed.name) == kObjectQueries.end()) return false;
  // A diff of fewer than two revisions reads the index or the folder.
  if (parsed.name == "diff") {
    return parsed.words.size() >= 2 && !has_option(parsed, "--cached") && !has_option(parsed, "--staged") &&
           !has_option(parsed, "--no-index");
  }
  return true;
}

// Options that make an answer about commits depend on refs as well.
bool names_refs(const Parsed& parsed) {
  return has_option_starting(parsed, {"--all", "--branches", "--remotes", "--tags", "--glob", "--exclude",
                                      "--decorate", "--source", "--show-toplevel", "--git-path",
                                      "--absolute-git-dir", "--symbolic"}) ||
         std::ranges::any_of(parsed.options, [](std::string_view o) {
           return o.find("%d") != std::string_view::npos || o.find("%D") != std::string_view::npos ||
                  o.find("%(decorate") != std::string_view::npos;
         });
}

// "rev-parse [-q] --verify NAME": what NAME resolves to, kept with the
// other resolutions.
std::optional<std::string> verified_name(const Parsed& parsed, bool& quiet) {
  if (parsed.name != "rev-parse" || parsed.words.size() != 1 || !has_option(parsed, "--verify")) return std::nullopt;
  quiet = has_option(parsed, "-q") || has_option(parsed, "--quiet");
  std::size_t allowed = quiet ? 2 : 1;
  if (parsed.options.size() != allowed) return std::nullopt;
  std::string_view name = parsed.words.front();
  if (!name.ends_with("^{commit}") && !name.ends_with("^{tree}")) return std::nullopt;
  return std::string(name);
}

constexpr std::array<std::string_view, 13> kLeaveRefs = {
    "status", "add",         "update-index", "diff", "check-attr", "ls-files", "ls-tree",
    "mktree", "commit-tree", "hash-object",  "cat-file", "show",   "var"};

// Writes that move refs but neither settings nor the branch HEAD names.
constexpr std::array<std::string_view, 6> kMoveRefs = {"commit",      "merge",  "reset",
                                                       "cherry-pick", "revert", "update-ref"};

bool splits_range(std::string_view revision, std::string_view& left, std::string_view& right) {
  std::size_t dots = revision.find("..");
  if (dots == std::string_view::npos) return false;
  std::size_t width = revision.substr(dots).starts_with("...") ? 3 : 2;
  left = revision.substr(0, dots);
  right = revision.substr(dots + width);
  return true;
}

// The words of a kept "config -z --list" answer for `key`, in order.
std::vector<std::string_view> listed_values(std::string_view listing, std::string_view key) {
  std::vector<std::string_view> values;
  for (std::string_view entry : text::split(listing, '\0')) {
    std::size_t feed = entry.find('\n');
    if (entry.substr(0, feed) == key) values.push_back(feed == std::string_view::npos ? "" : entry.substr(feed + 1));
  }
  return values;
}

// The remote and the branches pushed (or deleted) by "push [-q] [-u]
// [--atomic] [--force-with-lease[=...]] REMOTE [+][SRC]:refs/...", the one
// form whose moves the memo can tell; nothing for any other push. Refs
// pushed outside refs/heads/ move no remote-tracking ref.
std::optional<std::pair<std::string, std::vector<std::string>>> pushed_branches(const std::vector<std::string>& args,
                                                                                const Parsed& parsed) {
  constexpr std::string_view kHeads = "refs/heads/";
  if (parsed.first_word_at != 1 || parsed.words.size() < 2) return std::nullopt;
  for (std::string_view option : parsed.options) {
    bool known = option == "--quiet" || option == "-q" || option == "--set-upstream" || option == "-u" ||
                 option == "--atomic" || option == "--force-with-lease" || option.starts_with("--force-with-lease=");
    if (!known) return std::nullopt;
  }
  if (std::ranges::find(args, "--") != args.end()) return std::nullopt;
  std::string remote(parsed.words.front());
  if (remote.empty() || remote.find_first_of("/:") != std::string::npos) return std::nullopt;
  std::vector<std::string> branches;
  for (std::size_t i = 1; i < parsed.words.size(); ++i) {
    std::string_view spec = parsed.words[i];
    if (spec.starts_with('+')) spec.remove_prefix(1);
    std::size_t colon = spec.find(':');
    if (colon == std::string_view::npos || spec.find('*') != std::string_view::npos) return std::nullopt;
    std::string_view to = spec.substr(colon + 1);
    if (!to.starts_with("refs/") || to.find(':') != std::string_view::npos) return std::nullopt;
    if (to.starts_with(kHeads)) branches.emplace_back(to.substr(kHeads.size()));
  }
  return std::pair{std::move(remote), std::move(branches)};
}

// The remote-tracking refs a push of `branches` to a remote that fetches
// branches the usual way moves (where a push records what it pushed
// follows the remote's fetch refspecs).
std::vector<std::string> tracking_refs(const std::string& remote, const std::vector<std::string>& branches) {
  std::vector<std::string> moved;
  for (const std::string& branch : branches) moved.push_back("refs/remotes/" + remote + "/" + branch);
  moved.push_back("refs/remotes/" + remote + "/HEAD");  // may point at one of them
  return moved;
}

}  // namespace

Program Memo::program(const std::function<Program()>& look_up) {
  std::scoped_lock guard(lock_);
  if (!program_) program_ = look_up();
  return *program_;
}

std::optional<std::optional<std::string>> Memo::object(const std::string& name) const {
  std::scoped_lock guard(lock_);
  auto found = objects_.find(name);
  if (found == objects_.end()) found = objects_.find(by_id(name));
  if (found == objects_.end()) return std::nullopt;
  return found->second;
}

void Memo::learn(const std::string& name, std::optional<std::string> id) {
  std::scoped_lock guard(lock_);
  // A commit's tree is kept under the commit's id as well, where no ref
  // moving can make it wrong.
  std::string stable = by_id(name);
  if (!stable.empty() && id) objects_.insert_or_assign(stable, id);
  objects_.insert_or_assign(name, std::move(id));
}

std::optional<std::string> Memo::commit_id(std::string_view revision) const {
  if (is_object_id(revision)) return std::string(revision);
  std::scoped_lock guard(lock_);
  auto found = objects_.find(std::string(revision) + "^{commit}");
  if (found == objects_.end() || !found->second) return std::nullopt;
  return found->second;
}

std::optional<bool> Memo::holds(std::string_view commit, std::string_view ancestor) const {
  std::optional<std::string> commit_at = commit_id(commit), ancestor_at = commit_id(ancestor);
  if (!commit_at || !ancestor_at) return std::nullopt;
  std::scoped_lock guard(lock_);
  auto found = holds_.find({*commit_at, *ancestor_at});
  if (found != holds_.end()) return found->second;
  // Two different commits cannot each be the other's ancestor.
  auto other_way = holds_.find({*ancestor_at, *commit_at});
  if (*commit_at != *ancestor_at && other_way != holds_.end() && other_way->second) return false;
  return std::nullopt;
}

void Memo::learn_holds(const std::string& commit_id, const std::string& ancestor_id, bool held) {
  std::scoped_lock guard(lock_);
  holds_.insert_or_assign({commit_id, ancestor_id}, held);
}

// "{id}^{tree}" for "{name}^{tree}" when the name's commit is known; empty
// otherwise.
std::string Memo::by_id(std::string_view name) const {
  constexpr std::string_view kTree = "^{tree}";
  if (!name.ends_with(kTree)) return {};
  std::string_view base = name.substr(0, name.size() - kTree.size());
  if (is_object_id(base)) return {};
  auto commit = objects_.find(std::string(base) + "^{commit}");
  if (commit == objects_.end() || !commit->second) return {};
  return *commit->second + std::string(kTree);
}

// The revision with each name this memo resolved replaced by its commit's
// id; `all_ids` is cleared when some part stays a name.
std::string Memo::with_ids(std::string_view revision, bool& all_ids) const {
  std::string_view left, right;
  if (splits_range(revision, left, right)) {
    std::string joined = with_ids(left, all_ids) + std::string(revision.substr(left.size(), revision.size() -
                                                                                    left.size() - right.size()));
    return joined + with_ids(right, all_ids);
  }
  std::string_view base = revision, peel;
  for (std::string_view suffix : {"^{commit}", "^{tree}"}) {
    if (revision.ends_with(suffix)) {
      base = revision.substr(0, revision.size() - suffix.size());
      peel = suffix;
    }
  }
  if (is_object_id(base)) return std::string(revision);
  auto found = objects_.find(std::string(base) + "^{commit}");
  if (found != objects_.end() && found->second) return *found->second + std::string(peel);
  all_ids = false;
  return std::string(revision);
}

std::optional<std::string> Memo::key_of(const std::vector<std::string>& args, Depends& depends) const {
  Parsed parsed = parse(args);
  if (parsed.name == "config") {
    depends = Depends::Settings;
    if (!reads_settings(parsed)) return std::nullopt;
  } else if (parsed.name == "symbolic-ref") {
    depends = Depends::HeadBranch;
    if (parsed.words.size() != 1) return std::nullopt;
  } else if (parsed.name == "for-each-ref") {
    depends = Depends::Refs;
  } else if (is_object_query(parsed)) {
    bool all_ids = !names_refs(parsed);
    // rev-parse gives the id of the very object named, so only names that
    // say which kind of object they want are replaced.
    bool peeled_only = parsed.name == "rev-parse";
    std::string key;
    for (std::size_t at = 0; at < args.size(); ++at) {
      std::string_view arg = args[at];
      bool word = at >= parsed.first_word_at && !arg.starts_with('-') &&
                  std::ranges::find(parsed.words, arg) != parsed.words.end();
      bool replace = word && (!peeled_only || arg.ends_with("}"));
      key += replace ? with_ids(arg, all_ids) : std::string(arg);
      if (word && !replace) all_ids = false;
      key.push_back('\0');
    }
    depends = all_ids && !parsed.words.empty() ? Depends::Nothing : Depends::Refs;
    return key;
  } else {
    return std::nullopt;
  }
  std::string key;
  for (const std::string& arg : args) key += arg + '\0';
  return key;
}

std::optional<process::Captured> Memo::answer(const std::vector<std::string>& args) const {
  Parsed parsed = parse(args);
  bool quiet = false;
  if (auto name = verified_name(parsed, quiet)) {
    auto id = object(*name);
    if (!id || (!*id && !quiet)) return std::nullopt;
    if (!*id) return process::Captured{{}, {}, 1, false};
    return process::Captured{**id + "\n", {}, 0, false};
  }
  std::scoped_lock guard(lock_);
  Depends depends = Depends::Refs;
  auto key = key_of(args, depends);
  if (!key) return std::nullopt;
  auto found = answers_.find(*key);
  if (found == answers_.end()) return std::nullopt;
  return found->second.captured;
}

void Memo::keep(const std::vector<std::string>& args, const process::Captured& captured) {
  if (captured.timed_out || !captured.exit_code) return;
  Parsed parsed = parse(args);
  bool quiet = false;
  if (auto name = verified_name(parsed, quiet)) {
    std::string_view id = text::trim(captured.stdout_bytes);
    if (*captured.exit_code == 0 && is_object_id(id)) learn(*name, std::string(id));
    if (*captured.exit_code == 1 && quiet) learn(*name, std::nullopt);
    return;
  }
  std::scoped_lock guard(lock_);
  Depends depends = Depends::Refs;
  auto key = key_of(args, depends);
  if (key) answers_.insert_or_assign(*key, Kept{captured, depends});
}

void Memo::hear(const std::vector<std::string>& args) {
  Parsed parsed = parse(args);
  std::string_view name = parsed.name;
  if (std::ranges::find(kLeaveRefs, name) != kLeaveRefs.end() || name == "for-each-ref" ||
      is_object_query(parsed) || (name == "stash" && parsed.words == std::vector<std::string_view>{"create"})) {
    return;
  }
  if (name == "config") {
    if (!reads_settings(parsed)) forget(false, true, false, false);
    return;
  }
  if (name == "symbolic-ref" && parsed.words.size() == 1) return;
  if (name == "fetch") return forget(true, false, false, false);
  if (name == "push") {
    auto pushed = pushed_branches(args, parsed);
    if (pushed && fetches_usually(pushed->first)) return forget_pushed(tracking_refs(pushed->first, pushed->second));
    return forget(true, true, false, false);
  }
  // Only "--no-deref" lets update-ref point HEAD elsewhere.
  if (std::ranges::find(kMoveRefs, name) != kMoveRefs.end() && !has_option(parsed, "--no-deref")) {
    return forget(true, false, false, true);
  }
  forget(true, true, true, true);
}

bool Memo::fetches_usually(const std::string& remote) {
  std::scoped_lock guard(lock_);
  if (usual_fetches_.contains(remote)) return true;
  std::string key;
  for (std::string_view arg : {"config", "-z", "--list"}) key += std::string(arg) + '\0';
  auto listing = answers_.find(key);
  if (listing == answers_.end() || listing->second.captured.exit_code != 0) return false;
  std::vector<std::string_view> fetches =
      listed_values(listing->second.captured.stdout_bytes, "remote." + remote + ".fetch");
  std::string usual = "refs/heads/*:refs/remotes/" + remote + "/*";
  if (fetches.empty()) return false;
  for (std::string_view fetch : fetches) {
    if (fetch.starts_with('+')) fetch.remove_prefix(1);
    if (fetch != usual) return false;
  }
  usual_fetches_.insert(remote);
  return true;
}

void Memo::forget_pushed(const std::vector<std::string>& moved) { forget_moved(moved, false, true); }

void Memo::forget_moved(const std::vector<std::string>& moved, bool head_too, bool settings_too) {
  std::scoped_lock guard(lock_);
  // What fetches_usually found stays: a push sets no more than the
  // branch's upstream, and a ref transaction no setting at all.
  std::erase_if(objects_, [&](const auto& entry) {
    std::string_view name = entry.first;
    if (is_object_id(name.substr(0, name.find('^')))) return false;
    if (name.starts_with("HEAD")) return head_too;
    // A short name may resolve through a moved ref.
    if (!name.starts_with("refs/")) return true;
    return std::ranges::any_of(moved, [&](const std::string& ref) { return name.starts_with(ref); });
  });
  std::erase_if(answers_, [&](const auto& entry) {
    return entry.second.depends == Depends::Refs || (settings_too && entry.second.depends == Depends::Settings);
  });
}

void Memo::hear_updates(std::string_view lines) {
  std::vector<std::string> moved;
  bool branch_moved = false;
  for (std::string_view line : text::split(lines, '\n')) {
    if (line.empty()) continue;
    std::size_t space = line.find(' ');
    std::string_view command = line.substr(0, space);
    if (command == "option" || command == "verify") continue;
    std::string_view ref = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    ref = ref.substr(0, ref.find(' '));
    bool known = command == "update" || command == "create" || command == "delete";
    // HEAD, a short name or a symbolic ref's own commands may move what
    // anything resolves to.
    if (!known || !ref.starts_with("refs/") || ref.size() <= 5) return hear({"update-ref", "--stdin"});
    branch_moved = branch_moved || ref.starts_with("refs/heads/");
    moved.emplace_back(ref);
  }
  // Moving a branch may move HEAD, which names one.
  forget_moved(moved, branch_moved, false);
}

void Memo::forget(bool refs, bool settings, bool head_branch, bool head_objects) {
  std::scoped_lock guard(lock_);
  if (settings) usual_fetches_.clear();
  if (refs) {
    std::erase_if(objects_, [&](const auto& entry) {
      std::string_view name = entry.first;
      if (is_object_id(name.substr(0, name.find('^')))) return false;
      return head_objects || !name.starts_with("HEAD");
    });
  }
  std::erase_if(answers_, [&](const auto& entry) {
    switch (entry.second.depends) {
      case Depends::Nothing:
        return false;
      case Depends::Refs:
        return refs;
      case Depends::Settings:
        return settings;
      case Depends::HeadBranch:
        return head_branch;
    }
    return true;
  });
}

AnswersKept::AnswersKept(Git& git) : git_(git), kept_before_(git.memo() != nullptr) {
  if (!kept_before_) git_.keep_answers(true);
}

AnswersKept::~AnswersKept() {
  if (!kept_before_) git_.keep_answers(false);
}

}  // namespace tarnel::git
