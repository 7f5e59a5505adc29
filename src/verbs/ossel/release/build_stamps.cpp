#include "verbs/ossel/release/build_stamps.h"

#include "ossel/content.h"
#include "platform/try.h"
#include "workspace/atomic_write.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs::ossel::release {

using workspace::journal::Journal;
using workspace::journal::Stamp;

std::filesystem::path build_stamps_path(const std::filesystem::path& folder) {
  return folder / ".tarnel" / "release-stamps";
}

BuildStamps BuildStamps::load(const std::filesystem::path& folder) {
  auto last = Journal::load_file(folder, build_stamps_path(folder));
  return BuildStamps(last ? std::move(*last) : Journal(folder, cas::Hash32{}), Journal(folder, cas::Hash32{}));
}

std::optional<std::string> BuildStamps::key_of(const std::filesystem::path& disk) const {
  const std::filesystem::path relative = disk.lexically_normal().lexically_relative(last_.folder().lexically_normal());
  std::string key = relative.generic_string();
  if (key.empty() || !workspace::safe_path(key)) return std::nullopt;
  return key;
}

TarnelResult<std::optional<cas::FileSpec>> BuildStamps::unchanged(tarnel::ossel::Ossel& ossel,
                                                                  const std::filesystem::path& disk,
                                                                  const platform::FileStatus& status,
                                                                  std::uint16_t mode) const {
  const std::optional<std::string> key = key_of(disk);
  if (!key) return std::nullopt;
  const auto kept = last_.files().find(*key);
  if (kept == last_.files().end()) return std::nullopt;
  const workspace::journal::Entry& entry = kept->second;
  if (entry.racy() || entry.spec.mode != mode || Stamp::of(status) != entry.stamp) return std::nullopt;
  if (!TARNEL_TRY(tarnel::ossel::content::held_whole(ossel, entry.spec))) return std::nullopt;
  return entry.spec;
}

void BuildStamps::record(const std::filesystem::path& disk, const cas::FileSpec& spec,
                         const platform::FileStatus& status) {
  if (const std::optional<std::string> key = key_of(disk)) (void)now_.record(*key, spec, Stamp::of(status));
}

void BuildStamps::save() const {
  std::error_code ignored;
  std::filesystem::create_directories(build_stamps_path(now_.folder()).parent_path(), ignored);
  (void)workspace::write_file_atomically(build_stamps_path(now_.folder()), now_.encode(), false);
}

}  // namespace tarnel::verbs::ossel::release
