/*
 * Settles whose name changes are signed with. signing_name starts from the keys file, falls back
 * on user_name, which reads the environment and git's per-user settings, and asks through the
 * context last. A name found outside the keys file is written there before it is returned, so the
 * next call finds it at the first step.
 */
#include "verbs/signing.h"

#include <cstdlib>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "verbs/wording.h"
#include "verbs/names.h"

namespace tarnel::verbs {
namespace {

// Unicode's White_Space property, which the kept name's emptiness test uses.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text counts as blank, so a keys file without a name sends signing_name on to the other
// sources.
bool blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    text::Utf8Char one = text::char_at(text, at);
    if (!is_unicode_white_space(one.c)) return false;
    at += one.length;
  }
  return true;
}

// Strips every quote at either end, paired or not. Text made of quotes alone comes out empty,
// which the callers treat as no name.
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
      // Each header sets the flag anew, so the section ends at the next header and a second [user]
      // opens it again. A header such as [user "work"] does not match, and its lines are passed
      // over.
      in_user = text::equal_ignoring_ascii_case(line, "[user]");
      continue;
    }
    std::size_t equals = line.find('=');
    if (!in_user || equals == std::string_view::npos) continue;
    if (!text::equal_ignoring_ascii_case(text::trim(line.substr(0, equals)), "name")) continue;
    // Only the first equals sign splits the line, so a value may hold others: name = "A=B" gives
    // A=B.
    std::string_view value = without_quotes(text::trim(line.substr(equals + 1)));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> name_in_file(const std::filesystem::path& file) {
  auto content = platform::read_file(file);
  // A file that cannot be read and one that is not UTF-8 both count as having no name, which lets
  // user_name go on to the next place.
  if (!content || !text::is_utf8(*content)) return std::nullopt;
  return name_in_git_config(*content);
}

TarnelError nobody_known(const context::Context& context) {
  TarnelError error =
      TarnelError("Tarnel does not know who you are yet, so it cannot sign your changes.").kind(ErrorKind::SignIn);
  // The hint names a terminal command, so an error meant for the window goes without it.
  if (context.mode == context::Mode::Window) return error;
  return std::move(error).hint("Sign in, so that Tarnel knows who you are: tarnel login");
}

}  // namespace

std::string kept_name() { return tolva_client::Keys::load().name; }

// Through the keys file's own update, which holds its lock from load to
// save, so a sign-in at the same moment loses nothing.
std::expected<void, std::error_code> keep_name(std::string_view name) {
  auto kept = tolva_client::Keys::update([&](tolva_client::Keys& keys) { keys.name = std::string(name); });
  if (!kept) return std::unexpected(kept.error());
  return {};
}

std::optional<std::string> user_name() {
  // A value that is not UTF-8, or that is empty once spaces and quotes are gone, is passed over as
  // if unset, and git's settings are read instead.
  if (const char* set = std::getenv("TARNEL_NAME"); set && text::is_utf8(set)) {
    std::string_view name = without_quotes(text::trim(set));
    if (!name.empty()) return std::string(name);
  }
  std::optional<std::filesystem::path> home = platform::user_home();
  if (!home) return std::nullopt;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base = config_home ? std::filesystem::path(config_home) : *home / ".config";
  // The second file is read only when the first gives no name.
  if (auto name = name_in_file(*home / ".gitconfig")) return name;
  return name_in_file(base / "git" / "config");
}

TarnelResult<SigningName> signing_name(context::Context& context) {
  const tolva_client::Keys kept = tolva_client::Keys::load();
  std::string name = kept.name;
  if (blank(name)) {
    std::optional<std::string> found = user_name();
    if (!found) {
      std::optional<std::string> answer = context.ask("What name should your changes be signed with? ");
      // An answer of nothing but spaces counts as no answer and ends in the sign-in error.
      if (answer && !text::trim(*answer).empty()) found = std::string(text::trim(*answer));
    }
    if (!found) return std::unexpected(nobody_known(context));
    name = *found;
    // This inner `kept` is the outcome of the write and hides the loaded keys only within this
    // statement; the email below still comes from those keys. A name that cannot be stored is
    // returned as an error, not used for this one time.
    if (auto kept = keep_name(name); !kept) return std::unexpected(TarnelError::from(kept.error()));
  }
  return SigningName{name, first_word_slug(name).value_or("me"), kept.email};
}

}  // namespace tarnel::verbs
