#include "verbs/ossel/release/check_build.h"

#include <fcntl.h>

#include <algorithm>

#include "cas/types.h"
#include "ossel/blocks.h"
#include "platform/file_io.h"
#include "platform/file_kind.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "release/build_files.h"
#include "release/paths.h"
#include "text/text.h"
#include "tree/conflict.h"
#include "tree/prolly_tree.h"
#include "verbs/ossel/release/build_stamps.h"
#include "verbs/ossel/release/refusal.h"
#include "verbs/risky.h"
#include "workspace/error.h"
#include "workspace/store/adding.h"

namespace tarnel::verbs::ossel::release {
namespace {

constexpr std::uint64_t kLeastPemBytes = 11;
constexpr std::uint64_t kMostPemBytes = 16 * 1024 * 1024;
constexpr std::size_t kSecretsNamed = 12;

// A certificate or a public key in PEM form is let through; a private key,
// or anything that cannot be read as PEM, is not.
bool holds_only_public_pem(const std::filesystem::path& disk) {
  const platform::UniqueFd fd(platform::open_retrying(disk, O_RDONLY));
  if (!fd.valid()) return false;
  platform::Bytes bytes;
  if (platform::read_up_to(fd.get(), kMostPemBytes + 1, bytes)) return false;
  if (bytes.size() < kLeastPemBytes || bytes.size() > kMostPemBytes) return false;
  const std::string lowered =
      text::ascii_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return lowered.find("-----begin ") != std::string::npos && lowered.find("private key") == std::string::npos;
}

bool looks_secret(const ReleaseFile& file) {
  const std::string lowered = text::ascii_lower(file.first);
  if (lowered.ends_with(".keystore") || lowered.ends_with(".jks")) return true;
  const std::string_view name = text::basename(file.first);
  if (!looks_like_secrets(name)) return false;
  const std::string last = text::ascii_lower(name);
  if (last.ends_with(".pem") || last.ends_with(".key")) return !holds_only_public_pem(file.second.disk);
  return true;
}

// An agent's build gets this far only once a person looked it over.
TarnelError secrets_refusal(const context::Context& context, const std::vector<std::string>& names,
                            std::string_view channel) {
  std::string lines;
  for (std::size_t i = 0; i < names.size() && i < kSecretsNamed; ++i) {
    lines += (i == 0 ? "" : "\n") + std::string("    ") + names[i] + ": looks like it holds passwords or keys";
  }
  return TarnelError("Not released: " + text::plural(names.size(), "file") +
                     " of the build should probably not be given to players.\n" + lines)
      .hint("If they should stay private, have the build leave them out.")
      .hint("If players really are to have them: " +
            context.cmd("ship", "--force --release " + std::string(channel),
                        "release: \"" + std::string(channel) + "\", looked: true, force: true"))
      .kind(ErrorKind::PrivateFiles)
      .data(error_data::RiskyFiles{names});
}

// The output folder on disk, once it is known to be a folder inside the game's.
TarnelResult<std::filesystem::path> output_folder(const context::Context& context,
                                                  const project::ReleaseTarget& target) {
  const std::filesystem::path output = context.folder / target.output;
  if (!platform::is_folder(output)) {
    return std::unexpected(not_released_error("the " + target.name + " build left no folder " + target.output));
  }
  std::error_code failed;
  const std::filesystem::path resolved = std::filesystem::canonical(output, failed);
  if (failed) return std::unexpected(TarnelError::from(failed));
  const std::filesystem::path game = std::filesystem::canonical(context.folder, failed);
  if (failed) return std::unexpected(TarnelError::from(failed));
  const std::string& whole = resolved.native();
  const std::string top = game.native() + "/";
  std::string rest = whole.starts_with(top) ? whole.substr(top.size()) : std::string();
  std::ranges::replace(rest, '\\', '/');
  if (rest.empty() || !text::is_utf8(rest) || tarnel::release::path_problem(rest)) {
    return std::unexpected(not_released_error(target.output + ", where the " + target.name +
                                              " build should be, leads out of the game's folder")
                               .details(whole));
  }
  return output;
}

// One target's files, named as the release names them, into `files`.
TarnelResult<void> check_target(const context::Context& context, const project::ReleaseTarget& target,
                                tarnel::release::Paths& names, std::vector<ReleaseFile>& files,
                                CheckedBuild& checked) {
  const std::filesystem::path output = TARNEL_TRY(output_folder(context, target));
  FoundList found;
  TARNEL_TRY(walk_output(target, output, "", found));
  if (found.empty()) {
    return std::unexpected(not_released_error(target.output + ", where the " + target.name +
                                              " build should be, has nothing in it"));
  }
  const std::optional<std::string> launch = launch_path(target, output, found);
  if (!launch) {
    return std::unexpected(not_released_error("the " + target.name + " build has no file " + target.launch +
                                              ", which is what is to be started"));
  }
  const bool program_target = target.name == "macos" || target.name == "linux";
  for (Found& one : found) {
    if (one.path == *launch && program_target) one.mode = cas::kModeExecutable;
    std::string name = target.name + "/" + one.path;
    if (auto refused = names.add(name)) return std::unexpected(not_released_error(*refused));
    if (name.size() > kMaxReleaseNameBytes) {
      return std::unexpected(not_released_error(workspace::quote_with_escapes(name) + " is longer than the " +
                                                std::to_string(kMaxReleaseNameBytes) +
                                                " letters a path may have where games are kept"));
    }
    files.emplace_back(std::move(name), std::move(one));
  }
  checked.targets[target.name] = tarnel::release::Target{target.name + "/", *launch, target.args};
  return {};
}

// A file that changed between the walk and here is stored as it is now,
// under the stamp of before: the next release then finds its stamp changed.
TarnelResult<cas::FileSpec> store_one(workspace::store::Adding& adding, const ReleaseFile& file) {
  const Found& found = file.second;
  if (found.mode == cas::kModeSymlink) {
    const std::span<const std::uint8_t> target(reinterpret_cast<const std::uint8_t*>(found.link_target.data()),
                                               found.link_target.size());
    return TARNEL_TRY(adding.bytes(target, cas::kModeSymlink));
  }
  platform::UniqueFd fd(platform::open_retrying(found.disk, O_RDONLY | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(TarnelError::from(std::error_code(errno, std::system_category())));
  return TARNEL_TRY(adding.reader(std::move(fd), found.mode));
}

// A file whose stamp is as the last release kept it is not read again.
TarnelResult<cas::FileSpec> stored_or_store(tarnel::ossel::Ossel& ossel, workspace::store::Adding& adding,
                                            BuildStamps& stamps, const ReleaseFile& file) {
  const Found& found = file.second;
  if (found.mode == cas::kModeSymlink) return store_one(adding, file);
  std::optional<cas::FileSpec> spec = TARNEL_TRY(stamps.unchanged(ossel, found.disk, found.status, found.mode));
  if (!spec) spec = TARNEL_TRY(store_one(adding, file));
  stamps.record(found.disk, *spec, found.status);
  return *spec;
}

// Every file into the store in one batch, and the version tree of them.
TarnelResult<cas::Hash32> store_build(tarnel::ossel::Ossel& ossel, const std::vector<ReleaseFile>& files) {
  std::map<std::string, cas::FileSpec> stored;
  BuildStamps stamps = BuildStamps::load(ossel.folder());
  workspace::store::Adding adding = ossel.store().adding();
  for (const ReleaseFile& file : files) {
    const cas::FileSpec spec = TARNEL_TRY(stored_or_store(ossel, adding, stamps, file));
    if (!tarnel::release::is_build_file(spec)) {
      return std::unexpected(not_released_error(file.first + " is too long to be part of a build"));
    }
    stored.emplace(file.first, spec);
  }
  TARNEL_TRY(std::move(adding).finish());
  // Only once the batch is written do the stamps name what the store holds.
  stamps.save();
  std::vector<tree::Entry> entries;
  entries.reserve(stored.size());
  for (const auto& [name, spec] : stored) {
    entries.push_back({tree::to_bytes(tree::view_of(name)), tree::conflict::EntryValue::file(spec).encode()});
  }
  tarnel::ossel::Blocks blocks(ossel);
  return TARNEL_TRY(tree::ProllyTree(blocks, tree::kTreeLayout).build(entries));
}

}  // namespace

std::vector<std::string> refuse_secrets(const std::vector<ReleaseFile>& files) {
  std::vector<std::string> named;
  for (const ReleaseFile& file : files) {
    if (looks_secret(file)) named.push_back(file.first);
  }
  return named;
}

TarnelResult<CheckedBuild> check_build(context::Context& context, const project::ReleaseSetting& setting,
                                       std::string_view channel, bool force) {
  if (!context.ossel) {
    return std::unexpected(TarnelError("This game is not on Tarnel Ossel.").kind(ErrorKind::Broken));
  }
  CheckedBuild checked;
  tarnel::release::Paths names;
  std::vector<ReleaseFile> files;
  for (const project::ReleaseTarget& target : setting.targets) {
    TARNEL_TRY(check_target(context, target, names, files, checked));
  }
  if (!force) {
    if (const std::vector<std::string> secrets = refuse_secrets(files); !secrets.empty()) {
      return std::unexpected(secrets_refusal(context, secrets, channel));
    }
  }
  checked.root = TARNEL_TRY(store_build(*context.ossel, files));
  checked.files = files.size();
  return checked;
}

}  // namespace tarnel::verbs::ossel::release
