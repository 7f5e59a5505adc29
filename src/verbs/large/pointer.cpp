/*
 * Turns Git LFS pointer text into objects on this computer and puts their content into game files.
 * Bytes go through Pointer::read, whole_object looks up the resulting oid and size under
 * objects_folder, and lay_object copies an object over a file. For content that must come from the
 * remote, fetch_version_content wraps a stored blob in a commit and has fetch_watched run the Git
 * LFS fetch for it. The steps meet in the store on disk and in the context's git, whose large-file
 * setting fetch_version_content may switch on.
 */
#include "verbs/large/pointer.h"

#include <charconv>

#include <sys/stat.h>

#include "context/progress.h"
#include "git/large_files.h"
#include "git/paths.h"
#include "platform/atomic_file.h"
#include "platform/clone.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::verbs::large {
namespace {

// Who makes the one-file commit that a version's content is fetched by: a
// setting, any address on the local host serves.
constexpr std::string_view kFetcherName = "Tarnel";
constexpr std::string_view kFetcherEmail = "tarnel@localhost";

constexpr std::string_view kOidPrefix = "oid sha256:";
constexpr std::string_view kSizePrefix = "size ";
// SHA-256 in hexadecimal, 32 bytes at two digits each. fetch_version_content also accepts a blob
// id of this length, beside the 40 digits of SHA-1.
constexpr std::size_t kOidLength = 64;

// Upper-case digits are refused, so one content has one spelling and oids can be compared as plain
// text.
bool is_oid(std::string_view text) {
  if (text.size() != kOidLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Decimal digits, optionally after one "+", that fit 64 bits.
std::optional<std::uint64_t> size_of_line(std::string_view text) {
  // std::from_chars takes no plus sign, so one is removed here: "+12" gives 12, while "++12" and a
  // lone "+" give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error check refuses a minus sign and numbers over 64 bits; the end check refuses trailing
  // characters, as in "12 kB".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<context::Pointer> for_download(const std::vector<Pointer>& pointers) {
  std::vector<context::Pointer> out;
  out.reserve(pointers.size());
  for (const Pointer& pointer : pointers) out.push_back({pointer.oid, pointer.size});
  return out;
}

// Copies `object` to `temp`, with the permission bits of `target`, and
// renames it over `target`.
std::expected<void, std::error_code> copy_over(const std::filesystem::path& object,
                                               const std::filesystem::path& temp,
                                               const std::filesystem::path& target, mode_t mode) {
  // A failure here or below may leave `temp` behind; lay_object removes it.
  if (auto copied = platform::clone_file(object, temp); !copied) return std::unexpected(copied.error());
  std::error_code error;
  // Set before the rename, so the new content never stands at `target` with other permission bits.
  // The mask drops the file type: 0100644 becomes 0644.
  std::filesystem::permissions(temp, static_cast<std::filesystem::perms>(mode & 07777),
                               std::filesystem::perm_options::replace, error);
  if (!error) std::filesystem::rename(temp, target, error);
  if (error) return std::unexpected(error);
  return {};
}

}  // namespace

std::optional<Pointer> Pointer::read(std::string_view bytes) {
  if (!text::is_utf8(bytes)) return std::nullopt;
  std::vector<std::string_view> lines = text::split(bytes, '\n');
  // Lets a pointer with CRLF line ends read the same; with the "\r" left on, the version line
  // would not match.
  for (std::string_view& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  if (lines.empty() || lines.front() != kPointerVersionLine) return std::nullopt;
  std::optional<std::string_view> oid;
  std::optional<std::uint64_t> size;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // A later line replaces an earlier one even when its value is bad: "size 12" followed by "size
    // x" leaves `size` empty, and the bytes are then no pointer.
    if (lines[i].starts_with(kOidPrefix)) oid = lines[i].substr(kOidPrefix.size());
    if (lines[i].starts_with(kSizePrefix)) size = size_of_line(lines[i].substr(kSizePrefix.size()));
  }
  if (!oid || !is_oid(*oid) || !size) return std::nullopt;
  return Pointer{std::string(*oid), *size};
}

// Linked worktrees share one store, so this asks for the common git folder. Git may answer with a
// relative path such as ".git", hence the resolving against git.folder().
TarnelResult<std::filesystem::path> objects_folder(const git::Git& git) {
  std::string common = TARNEL_TRY(git.out_with({"rev-parse", "--git-common-dir"}));
  std::filesystem::path common_folder = git::resolve(git.folder(), std::string(text::trim(common)));
  std::optional<std::string> storage = TARNEL_TRY(git.try_({"config", "lfs.storage"}));
  std::filesystem::path store = storage ? git::resolve(common_folder, *storage) : common_folder / "lfs";
  return store / "objects";
}

// Compares lengths and does not read the content: for a pointer of 1000 bytes, a file of 400 bytes
// counts as absent.
std::optional<std::filesystem::path> whole_object(const std::filesystem::path& objects, const Pointer& pointer) {
  std::filesystem::path object = context::lfs_object_path(objects, pointer.oid);
  struct stat info {};
  if (::stat(object.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) != pointer.size) return std::nullopt;
  return object;
}

// Bytes that are no pointer give nothing, before git is asked at all. A pointer gives a
// LargeObject in any case, with `object` empty when the store does not hold it whole.
TarnelResult<std::optional<LargeObject>> find_large_file_object(const git::Git& git, std::string_view bytes) {
  std::optional<Pointer> pointer = Pointer::read(bytes);
  if (!pointer) return std::nullopt;
  std::filesystem::path objects = TARNEL_TRY(objects_folder(git));
  return LargeObject{pointer->oid, whole_object(objects, *pointer), pointer->size};
}

TarnelResult<void> lay_object(context::Context& context, const std::filesystem::path& object,
                              const std::string& path) {
  std::filesystem::path target = context.folder / path;
  struct stat info {};
  // The file must already exist, since its mode is what the copy takes on; a missing one ends the
  // call before anything is copied.
  if (::stat(target.c_str(), &info) != 0) return std::unexpected(TarnelError::from(platform::last_error()));
  std::filesystem::path temp = platform::hidden_random_temp_name(TARNEL_TRY(context.git.git_path("tarnel-large-file")));
  auto laid = copy_over(object, temp, target, info.st_mode);
  if (!laid) {
    // The cleanup's own error is dropped, so the caller gets the one that stopped the copy.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(TarnelError::from(laid.error()));
  }
  return {};
}

TarnelResult<git::Output> fetch_watched(context::Context& context, const git::Args& args,
                                        const std::vector<Pointer>& expected,
                                        const std::filesystem::path& objects) {
  git::RunOptions options;
  options.time_limit = kTransferTimeLimit;
  if (!context.shows_progress()) return context.git.run_watched(args, options, nullptr);
  context::Download download(objects, for_download(expected));
  context.progress(download.measure(true));
  git::Watcher watcher{[&](std::string_view, std::string_view) { context::report_download_tick(context, download); }};
  // Kept without TARNEL_TRY, because the closing progress call below must run even when git could
  // not; only the last measurement is left out then.
  auto output = context.git.run_watched(args, options, &watcher);
  if (output) context.progress(download.measure(true));
  context.progress(std::nullopt);
  return output;
}

// Git LFS fetches by commit rather than by blob, so a tree with one entry and a commit without a
// parent are built around the blob. The fetch then finds this pointer and no other history.
TarnelResult<std::optional<std::string>> fetch_version_content(context::Context& context, const std::string& blob) {
  // The id goes into a tree listing line by line: nothing but a hexadecimal
  // object id may reach it.
  bool hex = (blob.size() == 40 || blob.size() == kOidLength) &&
             blob.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hex) return std::unexpected(TarnelError("\"" + blob + "\" is not the id of a stored version."));
  if (!context.has_remote) return std::optional<std::string>("The project is not connected to GitHub.");
  // The setting is switched on only after the install check passes, so a missing Git LFS leaves it
  // off; once on, later calls pass over the check.
  if (!context.git.skip_large_files()) {
    if (!TARNEL_TRY(git::lfs_installed(context.git))) {
      return std::unexpected(
          git::git_lfs_missing_error("That version is kept with Git LFS, which is not installed on this computer."));
    }
    context.git.set_skip_large_files(true);
  }
  git::RunOptions tree_input;
  tree_input.input = "100644 blob " + blob + "\tfile\n";
  std::string tree = TARNEL_TRY(context.git.out_with({"mktree"}, tree_input));
  git::RunOptions fetcher;
  // commit-tree needs an author and a committer; naming them here makes it independent of the
  // user's git settings.
  fetcher.env = {{"GIT_AUTHOR_NAME", std::string(kFetcherName)},
                 {"GIT_COMMITTER_NAME", std::string(kFetcherName)},
                 {"GIT_AUTHOR_EMAIL", std::string(kFetcherEmail)},
                 {"GIT_COMMITTER_EMAIL", std::string(kFetcherEmail)}};
  std::string commit = TARNEL_TRY(context.git.out_with(
      {"commit-tree", std::string(text::trim(tree)), "-m", "One large file, to fetch its content"}, fetcher));
  std::vector<Pointer> expected;
  // Serves the progress measurement alone: a blob that cannot be read or is no pointer leaves
  // `expected` empty, and the fetch runs all the same.
  if (auto bytes = context.git.bytes({"cat-file", "blob", blob})) {
    if (auto pointer = Pointer::read(*bytes)) expected.push_back(*pointer);
  }
  std::filesystem::path objects = TARNEL_TRY(objects_folder(context.git));
  git::Output output = TARNEL_TRY(fetch_watched(
      context, {"lfs", "fetch", context.remote, std::string(text::trim(commit))}, expected, objects));
  if (output.ok) return std::nullopt;
  return std::optional<std::string>(output.complaint());
}

}  // namespace tarnel::verbs::large
