/*
 * Turns the bytes of the project file into a ProjectConfig, or into an error that says which
 * setting is wrong. load_config fetches the bytes, and read_config parses them and passes the root
 * object to one reader per setting; the first error ends the reading, and no partly filled config
 * is returned. Strictness differs: a "main", "remote" or "project" that is not a text counts as
 * absent, while a malformed "checks", "skip", "ship" or "release" is refused. The release
 * functions return bare phrases, which read_config completes with the file's name.
 */
#include "project/config.h"

#include <algorithm>

#include <sys/stat.h>

#include "platform/file_io.h"
#include "platform/try.h"
#include "release/build_files.h"
#include "release/plain_name.h"
#include "release/record.h"
#include "text/text.h"
#include "workspace/path_rules.h"

namespace tarnel::project {
namespace {

const std::string kFile(kProjectFileName);

// Callers pass a phrase without a full stop, as the file's name goes before it and the stop after
// it.
TarnelError in_file(std::string_view problem) {
  return TarnelError("In " + kFile + ", " + std::string(problem) + ".");
}

// A value of another type gives the same answer as a missing key, so a caller that must tell the
// two apart has to look at the value itself.
std::optional<std::string> optional_text(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  const std::string* text = value ? value->if_string() : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool has_non_space(std::string_view text) { return !text::trim(text).empty(); }

// Takes off every slash at the end: "build/web//" becomes "build/web", and "/" alone becomes
// empty.
std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// The elements of an array that are texts, others passed over.
std::vector<std::string> texts_in(const Json::Array& array) {
  std::vector<std::string> texts;
  for (const Json& element : array) {
    if (const std::string* text = element.if_string()) texts.push_back(*text);
  }
  return texts;
}

// Every element a text, or nothing.
std::optional<std::vector<std::string>> all_texts(const Json& value) {
  const Json::Array* array = value.if_array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> texts = texts_in(*array);
  // texts_in passes over elements that are not texts, so a shorter result means that there was at
  // least one. An empty array gives an empty list, not nothing.
  if (texts.size() != array->size()) return std::nullopt;
  return texts;
}

// A missing "checks" gives an empty optional, while "checks": [] gives a list with no entries, so
// the caller can tell them apart. It goes through the entries twice: each "run" is tested first,
// then check_setting reads the rest, so a blank command in the third entry is reported before a
// wrong "cache" in the first.
TarnelResult<std::optional<std::vector<CheckSetting>>> read_checks(const Json& object) {
  using Checks = std::optional<std::vector<CheckSetting>>;
  const Json* value = object.get("checks");
  if (value == nullptr) return Checks();
  const TarnelError shape = in_file("\"checks\" must be a list of { \"name\", \"run\" } entries");
  const Json::Array* entries = value->if_array();
  if (entries == nullptr) return std::unexpected(shape);
  std::vector<std::pair<std::string, std::string>> named;
  for (const Json& entry : *entries) {
    std::optional<std::string> run = optional_text(entry, "run");
    if (!run || !has_non_space(*run)) return std::unexpected(shape);
    // An entry without a name is called by its command. The name is a finished copy before
    // emplace_back moves `run`, so using both in one call is sound.
    named.emplace_back(optional_text(entry, "name").value_or(*run), std::move(*run));
  }
  std::vector<CheckSetting> checks;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    checks.push_back(TARNEL_TRY(check_setting((*entries)[i], std::move(named[i].first), std::move(named[i].second))));
  }
  return Checks(std::move(checks));
}

// A missing "skip" is an empty list. A single element that is not a text refuses the whole
// setting, unlike the lists in read_format.
TarnelResult<std::vector<std::string>> read_skip(const Json& object) {
  const Json* value = object.get("skip");
  if (value == nullptr) return std::vector<std::string>();
  auto names = all_texts(*value);
  if (!names) return std::unexpected(in_file("\"skip\" must be a list of the names of checks"));
  return std::move(*names);
}

// Writes into `config` directly, since one setting fills both the choice and the format's details.
// A missing "format" leaves both at their defaults.
TarnelResult<void> read_format(const Json& object, ProjectConfig& config) {
  const Json* value = object.get("format");
  if (value == nullptr) return {};
  // Just false is taken here. True goes on, is no object, so has no "run", and is refused below.
  if (const bool* flag = value->if_bool(); flag && !*flag) {
    config.format_choice = FormatChoice::Off;
    return {};
  }
  std::optional<std::string> run = value->if_object() ? optional_text(*value, "run") : std::nullopt;
  if (!run) return std::unexpected(in_file("\"format\" must be false or { \"run\", \"extensions\" }"));
  config.format_choice = FormatChoice::Own;
  config.format.run = std::move(*run);
  // Lenient, unlike "run": a value that is not an array leaves the default in place, and elements
  // that are not texts are dropped, so ["cs", 3] gives one extension.
  if (const Json* extensions = value->get("extensions"); extensions && extensions->if_array()) {
    config.format.extensions = texts_in(*extensions->if_array());
  }
  if (const Json* paths = value->get("paths"); paths && paths->if_array()) {
    config.format.paths = texts_in(*paths->if_array());
  }
  return {};
}

// Merge is the default when the setting is missing; another word, such as "rebase", is an error
// rather than a fall back to it.
TarnelResult<ShipBy> read_ship(const Json& object) {
  const Json* value = object.get("ship");
  if (value == nullptr) return ShipBy::Merge;
  if (value->as_str() == "merge") return ShipBy::Merge;
  if (value->as_str() == "pr") return ShipBy::PullRequest;
  return std::unexpected(in_file("\"ship\" must be \"merge\" or \"pr\""));
}

std::string kinds_listed() {
  std::vector<std::string_view> kinds(release::kTargetKinds.begin(), release::kTargetKinds.end());
  return text::and_list(kinds);
}

// "output" or "launch" of a target: a build file's path once trailing "/"
// are gone.
std::optional<std::string> build_path(const Json& target, std::string_view key) {
  std::optional<std::string> written = optional_text(target, key);
  if (!written) return std::nullopt;
  std::string path = without_trailing_slashes(*written);
  // The slashes are gone by now, so the path judged is the very one stored. Missing, not a text
  // and refused by path_problem all give nothing, which lets the caller answer them with one
  // message.
  if (release::path_problem(path)) return std::nullopt;
  return path;
}

// Builds one target or gives the first problem as a phrase for in_file. "build" and "args" may be
// left out; "output" and "launch" are required.
std::expected<ReleaseTarget, std::string> release_target(const std::string& name, const Json& value) {
  if (!release::is_target_kind(name)) {
    return std::unexpected("\"release\" can be for " + kinds_listed() + ", and \"" + name +
                           "\" is none of them");
  }
  std::string quoted = "\"" + name + "\"";
  if (const Json::Object* members = value.if_object()) {
    // Unknown settings are looked for before the required ones, so a misspelt "lanch" is named
    // itself instead of being reported as a missing "launch".
    for (const auto& [key, ignored] : *members) {
      if (key != "build" && key != "output" && key != "launch" && key != "args") {
        return std::unexpected("the release for " + quoted + " has no setting \"" + key + "\"");
      }
    }
  }
  ReleaseTarget target;
  target.name = name;
  if (const Json* build = value.get("build")) {
    const std::string* command = build->if_string();
    if (command == nullptr || !has_non_space(*command)) {
      return std::unexpected("the \"build\" of the release for " + quoted + " must be a command, or be left out");
    }
    target.build = *command;
  }
  if (const Json* args = value.get("args")) {
    auto texts = all_texts(*args);
    if (!texts) return std::unexpected("the \"args\" of the release for " + quoted + " must be a list of texts");
    target.args = std::move(*texts);
  }
  auto output = build_path(value, "output");
  if (!output) {
    return std::unexpected("the release for " + quoted +
                           " must have an \"output\": the folder its build is in, such as \"build/web\"");
  }
  auto launch = build_path(value, "launch");
  if (!launch) {
    return std::unexpected("the release for " + quoted +
                           " must have a \"launch\": the file in that folder to start, such as \"index.html\"");
  }
  target.output = std::move(*output);
  target.launch = std::move(*launch);
  return target;
}

}  // namespace

// The error has neither the file's name nor a full stop; read_config adds both through in_file. At
// least one target is required, and the first bad one ends the reading.
std::expected<ReleaseSetting, std::string> release_setting(const Json& value) {
  if (const Json::Object* members = value.if_object()) {
    for (const auto& [key, ignored] : *members) {
      if (key != "public" && key != "targets") return std::unexpected("\"release\" has no setting \"" + key + "\"");
    }
  }
  const Json* targets = value.get("targets");
  const Json::Object* entries = targets ? targets->if_object() : nullptr;
  if (entries == nullptr || entries->empty()) {
    return std::unexpected(
        std::string("\"release\" must be { \"targets\": { \"web\": { \"build\", \"output\", \"launch\" } } }"));
  }
  ReleaseSetting setting;
  if (const Json* channels = value.get("public")) {
    auto names = all_texts(*channels);
    // `names` is tested first, as it is empty when "public" is not a list of texts. An empty list
    // passes, since all_of holds for no elements, and leaves the release without public channels.
    bool plain = names && std::all_of(names->begin(), names->end(), [](const std::string& name) {
      return release::is_plain_name(name, release::kMaxChannelLength);
    });
    if (!plain) {
      return std::unexpected(std::string("the \"public\" of \"release\" must be a list of channels, such as \"live\""));
    }
    setting.public_channels = std::move(*names);
  }
  for (const auto& [name, target_value] : *entries) {
    setting.targets.push_back(TARNEL_TRY(release_target(name, target_value)));
  }
  return setting;
}

// Reads "cache" and "inputs" from the entry; the name and command are taken as given and not
// tested here, so a caller must have done so, as read_checks does for a blank command.
TarnelResult<CheckSetting> check_setting(const Json& entry, std::string name, std::string run) {
  CheckSetting check{std::move(name), std::move(run), {}, true};
  if (const Json* cache = entry.get("cache")) {
    if (cache->if_bool() == nullptr) return std::unexpected(in_file("the \"cache\" of a check must be true or false"));
    check.cache = *cache->if_bool();
  }
  if (const Json* inputs = entry.get("inputs")) {
    auto texts = all_texts(*inputs);
    // An empty list is refused; a check without inputs of its own leaves the key out. Trailing
    // slashes are taken off for the test alone: "Assets/" is tested as "Assets" but stored as
    // written.
    bool safe = texts && !texts->empty() && std::all_of(texts->begin(), texts->end(), [](const std::string& input) {
      return workspace::safe_path(without_trailing_slashes(input)).has_value();
    });
    if (!safe) {
      return std::unexpected(in_file("the \"inputs\" of a check must be a list of files and folders of the game"));
    }
    check.inputs = std::move(*texts);
  }
  return check;
}

TarnelResult<ProjectConfig> read_config(std::string_view bytes) {
  auto value = Json::parse(text::utf8_lossy(bytes));
  if (!value) return std::unexpected(TarnelError(kFile + " could not be read.").details(value.error()));
  // Valid JSON can still be a list or a number, and the readers below expect named settings.
  if (value->if_object() == nullptr) return std::unexpected(TarnelError(kFile + " must hold a JSON object."));
  ProjectConfig config;
  config.main = optional_text(*value, "main");
  config.remote = optional_text(*value, "remote");
  config.project = optional_text(*value, "project");
  config.checks = TARNEL_TRY(read_checks(*value));
  config.skip = TARNEL_TRY(read_skip(*value));
  TARNEL_TRY(read_format(*value, config));
  config.ship = TARNEL_TRY(read_ship(*value));
  if (const Json* release = value->get("release")) {
    auto setting = release_setting(*release);
    // release_setting returns a plain string as its error, so it is turned into a TarnelError here
    // instead of being passed on with TARNEL_TRY.
    if (!setting) return std::unexpected(in_file(setting.error()));
    config.release = std::move(*setting);
  }
  return config;
}

TarnelResult<ProjectConfig> load_config(const std::filesystem::path& game_folder) {
  std::filesystem::path file = game_folder / kProjectFileName;
  struct stat info {};
  // A project without the file is normal and gets the defaults. A file that is there but cannot be
  // read is an error, so its settings are not silently ignored.
  if (::stat(file.c_str(), &info) != 0) return ProjectConfig{};
  auto bytes = platform::read_file(file);
  if (!bytes) return std::unexpected(TarnelError(kFile + " could not be read.").details(bytes.error().message()));
  return read_config(*bytes);
}

}  // namespace tarnel::project
