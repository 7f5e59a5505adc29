#pragma once
// What every target's build left, made into one version of the game's
// history: each target's files under a folder named after it, checked
// against what players' computers can lay out, without files that look
// like passwords or keys unless forced, and stored in the per-user store.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cas/hash32.h"
#include "context/context.h"
#include "error/error.h"
#include "project/config.h"
#include "release/record.h"
#include "verbs/ossel/release/walk_output.h"

namespace tarnel::verbs::ossel::release {

// A name in a release holds at most this many bytes.
inline constexpr std::size_t kMaxReleaseNameBytes = 700;

struct CheckedBuild {
  cas::Hash32 root;  // of the version tree of the release's files
  std::uint64_t files = 0;
  std::map<std::string, tarnel::release::Target> targets;  // by target name
};

// One file of the release: its name there ("{target}/{path}") and where it is.
using ReleaseFile = std::pair<std::string, Found>;

// The names among `files` that look like they hold passwords or keys: by
// name, save for a ".pem" or ".key" that holds only certificates or public
// keys, and every key store (".keystore", ".jks").
std::vector<std::string> refuse_secrets(const std::vector<ReleaseFile>& files);

// The context's game folder must hold each target's output folder; the
// build is stored and its version tree made only when every check passed.
TarnelResult<CheckedBuild> check_build(context::Context& context, const project::ReleaseSetting& setting,
                                       std::string_view channel, bool force);

}  // namespace tarnel::verbs::ossel::release
