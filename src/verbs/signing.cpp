#include "verbs/signing.h"

#include <chrono>
#include <cstdlib>

#include "json/json.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/try.h"
#include "text/text.h"
#include "tools/tools.h"
#include "verbs/wording.h"
#include "verbs/names.h"

namespace tarnel::verbs {
namespace {

constexpr std::string_view kKeysFile = "tolva.json";

// Unicode's White_Space property, which the kept name's emptiness test uses.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    text::Utf8Char one = text::char_at(text, at);
    if (!is_unicode_white_space(one.c)) return false;
    at += one.length;
  }
  return true;
}

std::string_view without_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

// The value of the first "name" line in the [user] section; an empty value
// ends the reading of the file as much as a missing one.
std::optional<std::string> name_in_git_config(std::string_view content) {
  bool in_user = false;
  for (std::string_view line : text::split(content, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (line.starts_with('[')) {
      in_user = equal_ignoring_ascii_case(line, "[user]");
      continue;
    }
    std::size_t equals = line.find('=');
    if (!in_user || equals == std::string_view::npos) continue;
    if (!equal_ignoring_ascii_case(text::trim(line.substr(0, equals)), "name")) continue;
    std::string_view value = without_quotes(text::trim(line.substr(equals + 1)));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> name_in_file(const std::filesystem::path& file) {
  auto content = platform::read_file(file);
  if (!content || !text::is_utf8(*content)) return std::nullopt;
  return name_in_git_config(*content);
}

std::optional<std::filesystem::path> keys_file() {
  std::optional<std::filesystem::path> home = tools::home();
  if (!home) return std::nullopt;
  return *home / kKeysFile;
}

// The keys file's object; an empty one for a missing file. A file that is
// there but is no JSON object is set aside, never overwritten.
std::expected<Json, std::error_code> keys_object(const std::filesystem::path& file) {
  auto content = platform::read_file(file);
  if (!content) {
    if (content.error() == std::errc::no_such_file_or_directory) return Json::object();
    return std::unexpected(content.error());
  }
  auto parsed = Json::parse(*content);
  if (parsed && parsed->if_object()) return std::move(*parsed);
  auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
  std::error_code error;
  std::filesystem::rename(file, file.string() + ".damaged-" + std::to_string(stamp), error);
  if (error) return std::unexpected(error);
  return Json::object();
}

TarnelError nobody_known(const context::Context& context) {
  TarnelError error =
      TarnelError("Tarnel does not know who you are yet, so it cannot sign your changes.").kind(ErrorKind::SignIn);
  if (context.mode == context::Mode::Window) return error;
  return std::move(error).hint("Sign in, so that Tarnel knows who you are: tarnel login");
}

}  // namespace

std::string kept_name() {
  std::optional<std::filesystem::path> file = keys_file();
  if (!file) return {};
  auto content = platform::read_file(*file);
  if (!content) return {};
  auto parsed = Json::parse(*content);
  if (!parsed) return {};
  const Json* name = parsed->get("name");
  auto text = name ? name->as_str() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

std::expected<void, std::error_code> keep_name(std::string_view name) {
  std::optional<std::filesystem::path> file = keys_file();
  if (!file) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::error_code error;
  std::filesystem::create_directories(file->parent_path(), error);
  if (error) return std::unexpected(error);
  Json keys = TARNEL_TRY(keys_object(*file));
  keys.set("name", Json::str(name));
  return platform::write_replacing(*file, keys.pretty("\t") + "\n", platform::hidden_random_temp_name,
                                   {.sync = true, .mode = 0600});
}

std::optional<std::string> user_name() {
  if (const char* set = std::getenv("TARNEL_NAME"); set && text::is_utf8(set)) {
    std::string_view name = without_quotes(text::trim(set));
    if (!name.empty()) return std::string(name);
  }
  std::optional<std::filesystem::path> home = platform::user_home();
  if (!home) return std::nullopt;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base = config_home ? std::filesystem::path(config_home) : *home / ".config";
  if (auto name = name_in_file(*home / ".gitconfig")) return name;
  return name_in_file(base / "git" / "config");
}

TarnelResult<SigningName> signing_name(context::Context& context) {
  std::string name = kept_name();
  if (blank(name)) {
    std::optional<std::string> found = user_name();
    if (!found) {
      std::optional<std::string> answer = context.ask("What name should your changes be signed with? ");
      if (answer && !text::trim(*answer).empty()) found = std::string(text::trim(*answer));
    }
    if (!found) return std::unexpected(nobody_known(context));
    name = *found;
    if (auto kept = keep_name(name); !kept) return std::unexpected(TarnelError::from(kept.error()));
  }
  return SigningName{name, first_word_slug(name).value_or("me")};
}

}  // namespace tarnel::verbs
