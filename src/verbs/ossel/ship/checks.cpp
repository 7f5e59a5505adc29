/*
 * Runs the project's checks for a ship, reusing earlier passes and collecting new ones to keep.
 * Each check is first looked up among the known passes; if it is not there, the files it reads are
 * stamped before it runs. Checks that ran and passed are handed back with those stamps. Keeping
 * them is a separate, later call that stamps the files again and stores only passes whose files
 * did not change meanwhile.
 */
#include "verbs/ossel/ship/checks.h"

#include <optional>
#include <string>

#include "ossel/content.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "verbs/ossel/ship/machine_key.h"
#include "verbs/ossel/ship/version_files.h"
#include "verbs/ship_checks.h"
#include "verbs/signing.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using Entries = std::vector<std::pair<std::string, tree::conflict::EntryValue>>;

// The head's entries, read once when a check first needs them; none when
// they cannot be read.
class HeadEntries {
 public:
  HeadEntries(tarnel::ossel::Ossel& handle, const cas::Hash32& head) : handle_(handle), head_(head) {}

  const Entries* get() {
    if (!tried_) {
      // Set before reading, so a failed read is not tried again for each check.
      tried_ = true;
      auto root = handle_.tree_root_of(head_);
      if (root) {
        if (auto files = tarnel::ossel::content::files_under(handle_, *root)) entries_ = std::move(*files);
      }
    }
    return entries_ ? &*entries_ : nullptr;
  }
  TarnelResult<cas::Hash32> root() { return handle_.tree_root_of(head_); }

 private:
  tarnel::ossel::Ossel& handle_;
  cas::Hash32 head_;
  bool tried_ = false;
  std::optional<Entries> entries_;
};

// A file whose status cannot be read has no stamp. Two missing stamps compare equal, so a file
// absent both before and after counts as unchanged.
std::optional<workspace::journal::Stamp> stamp_of(const std::filesystem::path& file) {
  auto status = platform::status_no_follow(file);
  if (!status) return std::nullopt;
  return workspace::journal::Stamp::of(*status);
}

InputStamps stamps_of(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
  InputStamps stamps;
  for (const std::string& path : paths) stamps.emplace_back(folder / path, stamp_of(folder / path));
  return stamps;
}

}  // namespace

// Uses up the passes, so it is called once on a moved object; without passes it does nothing.
void KeptChecks::keep() && {
  if (!passes_) return;
  std::vector<std::size_t> indices;
  for (const auto& [index, stamps] : passed_) {
    const bool unchanged = std::ranges::all_of(stamps, [](const auto& stamp) { return stamp_of(stamp.first) == stamp.second; });
    if (unchanged) indices.push_back(index);
  }
  std::move(*passes_).keep(indices);
}

TarnelResult<KeptChecks> run_checks(context::Context& context, const cas::Hash32& head, const cas::Hash32& main,
                                    bool unchecked) {
  tarnel::ossel::Ossel& handle = *context.ossel;
  project::InspectSource source{&context.git, head.to_hex(), main.to_hex(), {}};
  // Holds the handle by reference, so the source must not outlive it.
  source.files_of = [&handle](std::string_view version, bool guids) {
    return version_files(handle, version, guids);
  };
  const std::vector<project::Check>& checks = context.project.checks;
  const SigningName signer = TARNEL_TRY(signing_name(context));
  ddc::checks::Asker asker{signer.name, context.agent, uses_machine_key(handle.tolva())};
  auto server = handle.server();
  HeadEntries entries(handle, head);
  auto input_root = [&](const std::vector<std::string>& inputs) -> std::optional<cas::Hash32> {
    // A check that names no inputs depends on the whole tree, so any change in the head gives it
    // another root. One with inputs depends only on the entries they select. No root is given when
    // the head cannot be read.
    if (inputs.empty()) {
      auto root = entries.root();
      return root ? std::optional(*root) : std::nullopt;
    }
    const Entries* all = entries.get();
    if (!all) return std::nullopt;
    return ddc::checks::input_root(*all, inputs);
  };
  ddc::checks::Passes passes = ddc::checks::Passes::look(ddc::checks::folder(handle.game()),
                                                         server ? *server : nullptr, checks, asker, input_root);
  // Must come before the first lookup, so that passes found earlier are not used as answers.
  if (context.fresh_checks) passes.forget_found();

  std::map<std::size_t, InputStamps> noted;
  auto known = [&](std::size_t index) -> std::optional<std::string> {
    auto words = passes.known(index);
    // Stamps are noted only for a check that has a key but no known pass. They are taken before it
    // runs, so a file edited during the run differs when the pass is to be kept.
    if (words || !passes.has_key(index)) return words;
    if (const Entries* all = entries.get()) {
      noted[index] = stamps_of(context.folder, ddc::checks::read_by(*all, checks[index].inputs));
    }
    return std::nullopt;
  };
  JudgedChecks judged = TARNEL_TRY(judge_checks(context, source, known, unchecked));
  // A refusal becomes the error, and the passes of this run are then not handed back for keeping.
  if (judged.refusal) return std::unexpected(std::move(*judged.refusal));
  std::map<std::size_t, InputStamps> passed;
  for (std::size_t index = 0; index < judged.results.size(); ++index) {
    const project::CheckResult& result = judged.results[index];
    auto stamps = noted.find(index);
    // A pass that was already known needs no keeping again, and one without stamps cannot be
    // compared later.
    if (result.outcome != project::Outcome::Passed || result.known || stamps == noted.end()) continue;
    passed.emplace(index, std::move(stamps->second));
  }
  return KeptChecks(std::move(passes), std::move(passed));
}

}  // namespace tarnel::verbs::ossel::ship
