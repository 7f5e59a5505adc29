/*
 * Keeps the GitHub sign-in in git's own credential store by running git commands and reading the
 * text they print. `credential_helper` has to come before `approve_credential`, since git without
 * a helper keeps nothing. The descriptions built here go to git's standard input, and its
 * key=value answer is read through `credential_field`. `sign_out` calls `stored_credential` before
 * and after the removal to see whether the token really went. GitHub's answer about the user is
 * read by `me`, and the result feeds git's global name and email.
 */
#include "app/setup/credentials.h"

#include <chrono>
#include <filesystem>
#include <vector>

#include "app/messages/messages.h"
#include "app/setup/settings.h"
#include "json/json.h"
#include "text/text.h"
#include "tools/tools.h"

namespace tarnel::app::setup {

namespace fs = std::filesystem;
using messages::word;

namespace {

// Runs in the temporary folder, so that no game's repository configuration takes part in the
// answer.
git::Git outside_any_game() {
  return git::Git(fs::temp_directory_path(), false);
}

// Nobody can answer a prompt from here, and a helper that tries would hang
// the set-up until its limit.
git::RunOptions credential_run(std::string input) {
  return {.input = std::move(input),
          .env = {{"GIT_TERMINAL_PROMPT", "0"},
                  {"GCM_INTERACTIVE", "never"},
                  {"GIT_ASKPASS", ""},
                  {"SSH_ASKPASS", ""}},
          .time_limit = std::chrono::seconds(30)};
}

// The lines are views into `output`, which must outlive them. A final line break adds no empty
// line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}

// On Linux the helper of our own keeps the token in the Secret Service;
// the credential manager comes first when the user installed it.
#if defined(__APPLE__)
constexpr std::string_view helper_names[] = {"osxkeychain", "manager", "libsecret"};
#else
// The order is the preference: `credential_helper` takes the first one it finds and looks no
// further.
constexpr std::string_view helper_names[] = {"manager", "tarnel-secret"};
#endif

// Where the system has no /proc the link cannot be read, and `find_helper` then leaves this place
// out.
std::optional<fs::path> own_program_folder() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self.parent_path();
}

// Looks in git's own program folder first, then in the bin folder that belongs to it, then
// wherever `tools::find` looks, and last beside this program.
std::optional<fs::path> find_helper(std::string_view name,
                                    const std::optional<fs::path>& exec_path) {
  const std::string program = "git-credential-" + std::string(name);
  std::vector<fs::path> places;
  if (exec_path) {
    places.push_back(*exec_path);
    // Two levels up and into bin: /usr/libexec/git-core leads to /usr/bin.
    places.push_back(exec_path->parent_path().parent_path() / "bin");
  }
  for (const auto& place : places) {
    std::error_code error;
    if (fs::is_regular_file(place / program, error)) return place / program;
  }
  if (auto found = tools::find(program)) return found;
  if (auto own = own_program_folder()) {
    std::error_code error;
    if (fs::is_regular_file(*own / program, error)) return *own / program;
  }
  return std::nullopt;
}

bool is_one_of_the_lines(std::string_view lines, std::string_view wanted) {
  for (auto line : lines_of(lines)) {
    if (line == wanted) return true;
  }
  return false;
}

}  // namespace

std::string asking_description() {
  return "protocol=https\nhost=" + github().host + "\n\n";
}

std::string keeping_description(std::string_view username, std::string_view password) {
  return "protocol=https\nhost=" + github().host + "\nusername=" + std::string(username) +
         "\npassword=" + std::string(password) + "\n\n";
}

std::optional<std::string> credential_field(std::string_view output, std::string_view key) {
  for (auto line : lines_of(output)) {
    // The '=' must follow the key directly, so "password" does not match a "password_expiry_utc"
    // line. Just the first '=' divides: "password=a=b" gives "a=b".
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

std::optional<Credential> credential(std::string_view output) {
  auto password = credential_field(output, "password");
  // An empty password counts as no credential, while a missing user name is accepted and becomes
  // empty text.
  if (!password || password->empty()) return std::nullopt;
  return Credential{credential_field(output, "username").value_or(""), std::move(*password)};
}

std::optional<Credential> stored_credential() {
  auto ran =
      outside_any_game().run_watched({"-c", "credential.interactive=never", "credential", "fill"},
                                     credential_run(asking_description()), nullptr);
  if (!ran || !ran->ok || ran->timed_out) return std::nullopt;
  return credential(ran->stdout_text);
}

std::optional<std::string> stored_token() {
  auto stored = stored_credential();
  if (!stored) return std::nullopt;
  return std::move(stored->password);
}

std::expected<void, Problem> credential_helper(bool force) {
  const auto git = outside_any_game();
  const std::string web = github().web;
  if (!force) {
    // --get-urlmatch finds the setting that fits the address best, so a general credential.helper
    // counts as already set too.
    auto set = git.try_some({"config", "--get-urlmatch", "credential.helper", web});
    if (!set) return std::unexpected(Problem::from(set.error()));
    if (*set) return {};
  }
  auto exec_path = git.try_some({"--exec-path"});
  if (!exec_path) return std::unexpected(Problem::from(exec_path.error()));
  const std::optional<fs::path> program_folder =
      *exec_path ? std::optional<fs::path>(**exec_path) : std::nullopt;
  for (auto name : helper_names) {
    auto found = find_helper(name, program_folder);
    if (!found) continue;
    const std::string key = "credential." + web + ".helper";
    // Each sign-in through a helper that keeps nothing forces one again;
    // the same line twice would only make git ask it twice.
    auto set = git.try_some({"config", "--global", "--get-all", key});
    if (!set) return std::unexpected(Problem::from(set.error()));
    if (*set && is_one_of_the_lines(**set, found->string())) return {};
    // The whole path: git run from a terminal, whose PATH may lack our
    // folders, still finds the helper.
    auto added = git.out_with({"config", "--global", "--add", key, found->string()});
    if (!added) return std::unexpected(Problem::from(added.error()));
    return {};
  }
  // Also reached when none of the names was found: nothing has been written then, and the caller
  // sees success.
  return {};
}

// Git's output comes back unjudged: a git that ran but failed is still a value here, so the caller
// has to look at `ok`.
TarnelResult<git::Output> approve_credential(const std::string& description) {
  return outside_any_game().run_watched({"credential", "approve"}, credential_run(description),
                                        nullptr);
}

std::expected<void, Problem> sign_out() {
  auto stored = stored_credential();
  if (!stored) return {};
  auto rejected = outside_any_game().run_watched(
      {"credential", "reject"},
      credential_run(keeping_description(stored->username, stored->password)), nullptr);
  // Covers only a git that could not be run; whether the removal worked is judged by reading the
  // store again.
  if (!rejected) return std::unexpected(Problem::from(rejected.error()));
  auto left = stored_credential();
  // Compares the password instead of asking whether anything is left, so a different credential
  // that turns up once this one is gone does not count as a failed sign-out.
  if (left && left->password == stored->password) {
    std::string complaint = rejected->complaint();
    return std::unexpected(
        Problem::from(TarnelError(word("setup_error.still_kept")).details(complaint)));
  }
  return {};
}

std::optional<GitHubUser> me(std::string_view body) {
  auto json = Json::parse(body);
  if (!json) return std::nullopt;
  const Json* login = json->get("login");
  const Json* id = json->get("id");
  // Without a text login and a numeric id there is no user at all; the name may be missing, blank
  // or of another type.
  if (!login || !login->if_string() || !id || !id->if_number()) return std::nullopt;
  GitHubUser user{*login->if_string(), id->to_string(), std::nullopt};
  if (const Json* name = json->get("name"); name && name->if_string()) {
    auto trimmed = text::trim(*name->if_string());
    if (!trimmed.empty()) user.name = std::string(trimmed);
  }
  return user;
}

void git_identity(const GitHubUser& user) {
  const auto git = outside_any_game();
  auto set_unless_given = [&](const std::string& key, const std::string& value) {
    auto given = git.try_some({"config", "--global", key});
    if (given && *given) return;
    (void)git.out_with({"config", "--global", key, value});
  };
  // GitHub's name is optional, so the login stands in for it.
  set_unless_given("user.name", user.name.value_or(user.login));
  // The id 42 and the login ada give "42+ada" before the @, the form of GitHub's private commit
  // addresses.
  set_unless_given("user.email", user.id + "+" + user.login + "@" + github().noreply);
}

}  // namespace tarnel::app::setup
