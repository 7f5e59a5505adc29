#include "context/kept_opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "context/kept_key.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "text/text.h"

namespace tarnel::context {
namespace {

using kept::add;
using kept::hex_digest;
using kept::take_piece;

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "tarnel-opening 1\n";
constexpr std::size_t kLargestSettingsFile = std::size_t{1} << 20;
constexpr std::size_t kLargestAnswers = std::size_t{4} << 20;
constexpr std::size_t kLongestHead = 256;

// The whole bytes of a file as git reads it, links followed; "none" where
// git finds nothing; nothing when git could read it otherwise or it names
// another file to read.
std::optional<std::string> settings_file_piece(const fs::path& path) {
  if (path == "/dev/null") return std::string("null");
  int fd = platform::open_retrying(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string("none");
    return std::nullopt;
  }
  struct stat info {};
  platform::Bytes bytes;
  bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uint64_t>(info.st_size) <= kLargestSettingsFile &&
              !platform::read_up_to(fd, kLargestSettingsFile + 1, bytes);
  ::close(fd);
  if (!read || bytes.size() > kLargestSettingsFile) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // An include reads further files; the key would not hold them.
  if (text::ascii_lower(text).find("include") != std::string::npos) return std::nullopt;
  // Their digest stands for the bytes: a user's own settings may hold
  // secrets, which have no place in the game's folder.
  return "file " + hex_digest(text);
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Every file git may read settings from, whatever the variables that pick
// among them say: more files than git reads only cost a key that changes
// more often than it needs to.
std::optional<std::vector<fs::path>> settings_files(const fs::path& program,
                                                    const fs::path& git_folder) {
  std::vector<fs::path> files;
  if (auto system = variable("GIT_CONFIG_SYSTEM"); system && !system->empty())
    files.emplace_back(*system);
  files.emplace_back("/etc/gitconfig");
  // git built under another prefix keeps its system settings beside it.
  files.push_back(program.parent_path().parent_path() / "etc" / "gitconfig");
  std::error_code error;
  fs::path real = fs::canonical(program, error);
  if (!error) files.push_back(real.parent_path().parent_path() / "etc" / "gitconfig");
  if (auto global = variable("GIT_CONFIG_GLOBAL"); global && !global->empty())
    files.emplace_back(*global);
  std::optional<std::string> home = variable("HOME");
  std::optional<std::string> xdg = variable("XDG_CONFIG_HOME");
  // An empty home still names files to git.
  if (home && home->empty()) return std::nullopt;
  if (xdg && !xdg->empty()) {
    files.push_back(fs::path(*xdg) / "git" / "config");
  } else if (home) {
    files.push_back(fs::path(*home) / ".config" / "git" / "config");
  }
  if (home) files.push_back(fs::path(*home) / ".gitconfig");
  files.push_back(git_folder / "config");
  files.push_back(git_folder / "config.worktree");
  // git reads a relative name from the game's folder, not from ours.
  if (!std::ranges::all_of(files, [](const fs::path& file) { return file.is_absolute(); }))
    return std::nullopt;
  return files;
}

bool missing(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool owned_by_us(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

// The repository's top as git finds it from `start`, a physical path:
// the nearest folder holding a ".git" folder, none before it holding a
// ".git" of another kind or looking like a bare repository, all on one
// file system. Nothing where git might decide otherwise.
std::optional<fs::path> top_found_from(const fs::path& start) {
  struct stat first {};
  if (::stat(start.c_str(), &first) != 0) return std::nullopt;
  for (fs::path folder = start;; folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_dev != first.st_dev) return std::nullopt;
    if (::lstat((folder / ".git").c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return std::nullopt;
      return folder;
    }
    if (errno != ENOENT || !missing(folder / "HEAD")) return std::nullopt;
    if (folder == folder.root_path() || folder.parent_path() == folder) return std::nullopt;
  }
}

bool is_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether HEAD is a file that git takes for HEAD: a symbolic ref into
// refs/, or a commit's id.
bool plain_head(const fs::path& git_folder) {
  int fd = platform::open_retrying(git_folder / "HEAD", O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  platform::Bytes bytes;
  bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              !platform::read_up_to(fd, kLongestHead, bytes);
  ::close(fd);
  if (!read) return false;
  std::string_view head(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (head.starts_with("ref: refs/"))
    return head.ends_with('\n') && head.find('\n') == head.size() - 1;
  return head.size() == 41 && head.back() == '\n' && is_hex(head.substr(0, 40));
}

// Whether git's folder is one git opens as it is: HEAD, objects and refs
// there, not a worktree's, and both folders owned by this user, as git
// requires before it reads a repository.
bool plain_repository(const fs::path& top, const fs::path& git_folder) {
  return plain_head(git_folder) && is_folder(git_folder / "objects") &&
         is_folder(git_folder / "refs") && missing(git_folder / "commondir") && owned_by_us(top) &&
         owned_by_us(git_folder);
}

// The part of the key the runs give, which names the record.
std::optional<std::string> run_key(const git::Git& probe, const git::Args& places_args) {
  const process::Command version = probe.command({"--version"});
  std::optional<std::string> program = kept::program_identity(version.program);
  std::optional<std::vector<std::string>> environment = kept::environment_pieces();
  if (!program || !environment) return std::nullopt;
  std::string key(kMagic);
  add(key, *program);
  kept::add_command(key, version);
  kept::add_command(key, probe.command(places_args));
  kept::add_command(key, probe.command({"config", "-z", "--list"}));
  for (const std::string& piece : *environment) add(key, piece);
  return key;
}

struct WholeKey {
  std::string text;
  fs::path top;
};

// The whole key: the runs', where git finds the game and every settings
// file's bytes.
std::optional<WholeKey> whole_key(const std::string& run, const git::Git& probe,
                                  const fs::path& folder) {
  std::error_code error;
  fs::path start = fs::canonical(folder, error);
  if (error) return std::nullopt;
  std::optional<fs::path> top = top_found_from(start);
  if (!top) return std::nullopt;
  const fs::path git_folder = *top / ".git";
  if (!plain_repository(*top, git_folder)) return std::nullopt;
  WholeKey key{run, *top};
  add(key.text, start.string());
  add(key.text, top->string());
  std::optional<std::vector<fs::path>> files =
      settings_files(probe.command({"--version"}).program, git_folder);
  if (!files) return std::nullopt;
  for (const fs::path& file : *files) {
    std::optional<std::string> piece = settings_file_piece(file);
    if (!piece) return std::nullopt;
    add(key.text, file.string());
    add(key.text, *piece);
  }
  return key;
}

// Settings that make git read or decide more than the key holds.
bool keepable_settings(std::string_view listing) {
  for (std::string_view entry : text::split(listing, '\0')) {
    std::string_view name = entry.substr(0, entry.find('\n'));
    if (name.starts_with("include.") || name.starts_with("includeif.") ||
        name.starts_with("extensions.")) {
      return false;
    }
  }
  return true;
}

// The key and the answers, each a piece, then the digest of all of them,
// so that a record cut short or damaged does not read back.
std::string record_bytes(const std::string& key, const OpeningAnswers& answers) {
  std::string record;
  add(record, key);
  add(record, answers.version);
  add(record, answers.places);
  add(record, answers.settings);
  add(record, hex_digest(record));
  return record;
}

std::optional<OpeningAnswers> read_record(std::string_view bytes, const std::string& key) {
  const std::string_view whole = bytes;
  std::optional<std::string_view> kept_key = take_piece(bytes);
  if (!kept_key || *kept_key != key) return std::nullopt;
  OpeningAnswers answers;
  for (std::string* answer : {&answers.version, &answers.places, &answers.settings}) {
    std::optional<std::string_view> piece = take_piece(bytes);
    if (!piece) return std::nullopt;
    *answer = std::string(*piece);
  }
  const std::string_view body = whole.substr(0, whole.size() - bytes.size());
  std::optional<std::string_view> digest = take_piece(bytes);
  if (!digest || !bytes.empty() || *digest != hex_digest(body)) return std::nullopt;
  return answers;
}

}  // namespace

KeptOpening::KeptOpening(git::Git probe, fs::path folder, git::Args places_args, std::string key,
                         fs::path record)
    : probe_(std::move(probe)),
      folder_(std::move(folder)),
      places_args_(std::move(places_args)),
      key_(std::move(key)),
      record_(std::move(record)) {}

std::optional<KeptOpening> KeptOpening::of(const git::Git& probe, const fs::path& folder,
                                           const git::Args& places_args) {
  std::optional<std::string> run = run_key(probe, places_args);
  if (!run) return std::nullopt;
  std::optional<WholeKey> key = whole_key(*run, probe, folder);
  if (!key) return std::nullopt;
  fs::path record = key->top / ".git" / kKeptOpeningFolder / hex_digest(*run);
  return KeptOpening(probe, folder, places_args, std::move(key->text), std::move(record));
}

std::optional<OpeningAnswers> KeptOpening::kept() const {
  std::optional<std::string> bytes =
      kept::read_bounded(record_, key_.size() + kLargestAnswers + 256);
  if (!bytes) return std::nullopt;
  return read_record(*bytes, key_);
}

void KeptOpening::keep(const OpeningAnswers& answers) const {
  if (!keepable_settings(answers.settings) ||
      answers.places.size() + answers.settings.size() > kLargestAnswers)
    return;
  std::optional<std::string> run = run_key(probe_, places_args_);
  if (!run) return;
  std::optional<WholeKey> after = whole_key(*run, probe_, folder_);
  if (!after || after->text != key_) return;
  kept::keep_record(record_, record_bytes(key_, answers), kKeptOpenings);
}

}  // namespace tarnel::context
