#include "verbs/locks/push_room.h"

#include <map>
#include <string>
#include <string_view>

#include "git/config_entries.h"
#include "platform/atomic_file.h"
#include "platform/try.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {
namespace {

// An address git would read as a path relative to the folder it runs in:
// no scheme, not "host:path", not absolute.
bool relative_path(std::string_view address) {
  if (address.find("://") != std::string_view::npos) return false;
  std::size_t colon = address.find(':');
  if (colon != std::string_view::npos &&
      address.substr(0, colon).find('/') == std::string_view::npos)
    return false;
  return !address.starts_with('/');
}

// A fetch refspec whose tracking refs are branches or tags only, so that a
// push of lock refs updates none of them.
bool tracks_branches_or_tags(std::string_view spec) {
  if (spec.starts_with('+')) spec.remove_prefix(1);
  std::string_view source = spec.substr(0, spec.find(':'));
  return source.starts_with("refs/heads/") || source.starts_with("refs/tags/");
}

// A path as a quoted value of a settings file; nothing for one that cannot
// be written on one line.
std::optional<std::string> quoted_value(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::expected<void, std::error_code> write(const std::filesystem::path& target,
                                           std::string_view text) {
  return platform::write_replacing(target, text, platform::hidden_temp_name, {.sync = false});
}

// The settings a room depends on, as git listed them when the game was
// opened (no run), else as git lists them now.
TarnelResult<std::vector<git::ConfigEntry>> room_settings(const context::Context& context) {
  std::string remote = "remote\\." + git::literal_pattern(context.remote) + "\\.";
  std::string pattern = "^(" + remote +
                        "(url|pushurl|fetch|mirror)|url\\..*\\.(insteadof|pushinsteadof)|"
                        "safe\\.barerepository|core\\.hookspath|extensions\\..*)$";
  if (!context.settings_listed) return git::config_entries(context.git, pattern);
  std::string prefix = "remote." + context.remote + ".";
  std::vector<git::ConfigEntry> entries;
  for (git::ConfigEntry& entry : git::read_config_entries(*context.settings_listed)) {
    std::string_view key = entry.key;
    bool wanted = key == "safe.barerepository" || key == "core.hookspath" ||
                  key.starts_with("extensions.") ||
                  (key.starts_with("url.") &&
                   (key.ends_with(".insteadof") || key.ends_with(".pushinsteadof")));
    if (key.starts_with(prefix)) {
      std::string_view name = key.substr(prefix.size());
      wanted = name == "url" || name == "pushurl" || name == "fetch" || name == "mirror";
    }
    if (wanted) entries.push_back(std::move(entry));
  }
  return entries;
}

// The refs as git packs them, sorted by name; of two for one ref the later
// stands, as a second write of its file would leave it.
std::string packed_refs(const std::vector<std::pair<std::string, std::string>>& refs) {
  std::map<std::string_view, std::string_view> sorted;
  for (const auto& [ref, commit] : refs) sorted.insert_or_assign(ref, commit);
  std::string text = "# pack-refs with: peeled fully-peeled sorted \n";
  for (const auto& [ref, commit] : sorted) {
    text += commit;
    text += ' ';
    text += ref;
    text += '\n';
  }
  return text;
}

}  // namespace

PushRoom::PushRoom(context::Context& context) : context_(context) {}

TarnelResult<bool> PushRoom::fits() {
  if (context_.common_git_folder.empty()) return false;
  auto entries = TARNEL_TRY(room_settings(context_));
  std::string url_key = "remote." + context_.remote + ".url";
  bool has_url = false;
  hooks_ = context_.common_git_folder / "hooks";
  for (const git::ConfigEntry& entry : entries) {
    std::string_view value = entry.value ? std::string_view(*entry.value) : std::string_view();
    const std::string& key = entry.key;
    if (key == url_key) has_url = true;
    if (key.ends_with(".url") || key.ends_with(".pushurl")) {
      if (relative_path(value)) return false;
    } else if (key.ends_with(".fetch")) {
      if (!tracks_branches_or_tags(value)) return false;
    } else if (key == "core.hookspath") {
      if (!value.starts_with('/')) return false;
      hooks_ = std::filesystem::path(value);
    } else if (key == "extensions.objectformat") {
      object_format_ = value;
    } else if (key == "safe.barerepository") {
      if (value != "all") return false;
    } else {
      // A mirror, a rewritten address, or an extension the room lacks.
      return false;
    }
  }
  return has_url;
}

TarnelResult<void> PushRoom::make() {
  auto made = temp::TempDir::create("tarnel-push-");
  if (!made) return std::unexpected(TarnelError::from(made.error()));
  const std::filesystem::path& room = made->path();
  std::filesystem::path objects = std::filesystem::absolute(context_.common_git_folder / "objects");
  auto include =
      quoted_value(std::filesystem::absolute(context_.common_git_folder / "config").native());
  auto hooks = quoted_value(std::filesystem::absolute(hooks_).native());
  if (!include || !hooks || objects.native().find('\n') != std::string::npos) return {};
  std::string format =
      object_format_.empty() ? "" : "[extensions]\n\tobjectformat = " + object_format_ + "\n";
  std::string config =
      "[core]\n\trepositoryformatversion = " + std::string(format.empty() ? "0" : "1") +
      "\n\tbare = true\n" + format + "[include]\n\tpath = " + *include +
      "\n[core]\n\tbare = true\n\thooksPath = " + *hooks + "\n";
  std::error_code error;
  for (const char* folder : {"objects/info", "refs/heads", "refs/tags"}) {
    std::filesystem::create_directories(room / folder, error);
    if (error) return std::unexpected(TarnelError::from(error));
  }
  for (auto [name, text] : {std::pair<const char*, std::string>{"HEAD", "ref: refs/heads/main\n"},
                            {"objects/info/alternates", objects.native() + "\n"},
                            {"config", config}}) {
    auto written = write(room / name, text);
    if (!written) return std::unexpected(TarnelError::from(written.error()));
  }
  git_ = context_.git.at(room);
  room_ = std::move(*made);
  return {};
}

TarnelResult<bool> PushRoom::ready() {
  if (!fits_) {
    fits_ = TARNEL_TRY(fits());
    if (*fits_) TARNEL_TRY(make());
  }
  return git_.has_value();
}

TarnelResult<git::Output> PushRoom::push(const git::Args& args) {
  // The push moves nothing in the game's repository (no ref of the room is
  // a ref there, and no tracking ref follows a lock ref), so the game's
  // handle keeps every answer it has.
  if (TARNEL_TRY(ready())) return git_->run_net(args);
  return context_.git.run_net(args);
}

TarnelResult<std::optional<git::Output>> PushRoom::push_new(
    const std::vector<std::pair<std::string, std::string>>& refs) {
  if (!TARNEL_TRY(ready())) return std::optional<git::Output>();
  std::filesystem::path packed = room_->path() / "packed-refs";
  auto written = write(packed, packed_refs(refs));
  if (!written) return std::unexpected(TarnelError::from(written.error()));
  std::string every = std::string(kLockRefPrefix) + "*";
  git::Output pushed = TARNEL_TRY(git_->run_net(
      {"push", "--quiet", "--atomic", "--force-with-lease", context_.remote, every + ":" + every}));
  // A later push from this room pushes only what it names.
  std::error_code error;
  std::filesystem::remove(packed, error);
  if (error) return std::unexpected(TarnelError::from(error));
  return std::optional<git::Output>(std::move(pushed));
}

bool PushRoom::has_hook(std::string_view name) const {
  if (!git_) return false;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(hooks_ / name, error));
}

}  // namespace tarnel::verbs::locks
